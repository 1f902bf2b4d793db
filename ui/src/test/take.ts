type Tuple<T, N extends number, R extends T[] = []> = R['length'] extends N ? R : Tuple<T, N, [...R, T]>;

/** The first `count` entries of `list`, for destructuring; throws when it holds fewer. */
export function take<T, N extends number>(list: readonly T[], count: N): Tuple<T, N> {
  if (list.length < count) throw new Error(`Expected at least ${count} entries, found ${list.length}`);
  return list.slice(0, count) as Tuple<T, N>;
}
