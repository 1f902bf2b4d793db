import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { retryStalledSeeks } from './seekRetry';

/** A video element whose seeks complete only when the test says so. */
function fakeVideo() {
  const video = document.createElement('video');
  let seeking = false;
  let position = 0;
  const seeks: number[] = [];
  Object.defineProperty(video, 'seeking', { get: () => seeking });
  Object.defineProperty(video, 'currentTime', {
    get: () => position,
    set: (value: number) => {
      position = value;
      seeks.push(value);
      seeking = true;
      video.dispatchEvent(new Event('seeking'));
    },
  });
  const finishSeek = () => {
    seeking = false;
    video.dispatchEvent(new Event('seeked'));
  };
  return { video, seeks, finishSeek };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('stalled seeks', () => {
  it('makes a seek that never completes again, at the same position, a few times at most', () => {
    const { video, seeks } = fakeVideo();
    retryStalledSeeks(video, 1000, 3);
    video.currentTime = 0.18;
    vi.advanceTimersByTime(999);
    expect(seeks).toEqual([0.18]);
    vi.advanceTimersByTime(1);
    expect(seeks).toEqual([0.18, 0.18]);
    vi.advanceTimersByTime(10_000);
    expect(seeks).toEqual([0.18, 0.18, 0.18, 0.18]);
  });

  it('leaves a seek that completes alone, and counts afresh after each completed seek', () => {
    const { video, seeks, finishSeek } = fakeVideo();
    retryStalledSeeks(video, 1000, 1);
    video.currentTime = 2;
    vi.advanceTimersByTime(500);
    finishSeek();
    vi.advanceTimersByTime(5000);
    expect(seeks).toEqual([2]);

    video.currentTime = 3;
    vi.advanceTimersByTime(1000);
    finishSeek();
    video.currentTime = 4;
    vi.advanceTimersByTime(1000);
    expect(seeks).toEqual([2, 3, 3, 4, 4]);
  });

  it('stops watching when told to', () => {
    const { video, seeks } = fakeVideo();
    const stop = retryStalledSeeks(video);
    video.currentTime = 1;
    stop();
    vi.advanceTimersByTime(10_000);
    expect(seeks).toEqual([1]);
  });
});
