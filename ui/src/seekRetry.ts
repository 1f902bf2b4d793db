/**
 * WebKit's media pipeline can lose a seek made while it is still starting its
 * audio and video outputs: hls.js seeks over the small gap before the first
 * sample of a clip whose streams start apart (B-frames, AAC priming), and the
 * video then stays "seeking" for good. A seek still pending after `delayMs` is
 * made again, a few times at most, which lets playback start.
 *
 * Returns the function that stops watching.
 */
export function retryStalledSeeks(video: HTMLVideoElement, delayMs = 1000, maxRetries = 3): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let retries = 0;

  const cancel = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  const onSeeking = () => {
    cancel();
    if (retries >= maxRetries) return;
    timer = setTimeout(() => {
      timer = undefined;
      if (!video.seeking) return;
      retries += 1;
      // Setting the same position starts the seek afresh (and fires "seeking" again).
      video.currentTime = video.currentTime;
    }, delayMs);
  };
  const onSeeked = () => {
    cancel();
    retries = 0;
  };

  video.addEventListener('seeking', onSeeking);
  video.addEventListener('seeked', onSeeked);
  return () => {
    cancel();
    video.removeEventListener('seeking', onSeeking);
    video.removeEventListener('seeked', onSeeked);
  };
}
