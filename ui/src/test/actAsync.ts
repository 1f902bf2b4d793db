import { act } from '@testing-library/react';

/**
 * Runs `step` in an asynchronous act, which then lets the promise chains that
 * the step starts (dialog and command answers) settle before the test goes on.
 */
export function actAsync(step: () => unknown): Promise<void> {
  return act(() => {
    step();
    return Promise.resolve();
  });
}
