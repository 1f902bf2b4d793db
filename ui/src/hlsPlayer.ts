import Hls, { ErrorTypes, Events, type ErrorData } from 'hls.js/light';
import { convertFileSrc } from './platform';
import { folderOf, makeSegmentRequestRewriter } from './hlsRequests';

/** The playlist to play: its local path, its local-file URL and the platform's separator. */
export interface HlsSource {
  playlistPath: string;
  playlistUrl: string;
  separator: string;
}

export interface PlayerEvents {
  /** The playlist has been read: playback can start. */
  onReady(): void;
  /** A fatal player error, as the tester shows it. */
  onError(text: string): void;
}

/** A player whose requests for segments go to the playlist's folder. */
export function createHlsPlayer({ playlistPath, playlistUrl, separator }: HlsSource): Hls {
  const segmentFolder = folderOf(playlistPath, separator);
  return new Hls({
    debug: true,
    enableWorker: true,
    lowLatencyMode: false,
    xhrSetup: makeSegmentRequestRewriter({ playlistUrl, segmentFolder, separator, toUrl: convertFileSrc }),
  });
}

/** Loads the playlist into `video`; a fatal error is reported, then recovered from where the player can. */
export function playHlsSource(player: Hls, video: HTMLVideoElement, source: HlsSource, events: PlayerEvents): void {
  player.loadSource(source.playlistUrl);
  player.attachMedia(video);
  player.on(Events.MANIFEST_PARSED, () => {
    console.log('Manifest loaded successfully');
    events.onReady();
  });
  player.on(Events.ERROR, (_event, data: ErrorData) => {
    console.error('HLS Error:', data);
    if (!data.fatal) return;
    switch (data.type) {
      case ErrorTypes.NETWORK_ERROR:
        events.onError(`Network error: ${data.details}. Check if playlist.m3u8 exists at: ${source.playlistPath}`);
        player.startLoad();
        break;
      case ErrorTypes.MEDIA_ERROR:
        events.onError(`Media error: ${data.details}. Video/audio codec may be incompatible.`);
        player.recoverMediaError();
        break;
      default:
        events.onError(`Fatal error: ${data.type} - ${data.details}`);
        player.destroy();
    }
  });
}
