export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * Answers calls in the order they are made: each call gets the next deferred,
 * which the test settles when it wants.
 */
export function callQueue<T = unknown>() {
  const pending: Deferred<T>[] = [];
  const calls: unknown[][] = [];
  const fn = (...args: unknown[]) => {
    calls.push(args);
    const next = deferred<T>();
    pending.push(next);
    return next.promise;
  };
  return { fn, calls, pending };
}
