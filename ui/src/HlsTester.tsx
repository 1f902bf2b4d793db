import Hls, { ErrorTypes, Events, type ErrorData } from 'hls.js/light';
import { useEffect, useRef, useState } from 'react';
import { chooseFolder } from './chooseFolder';
import { FolderField } from './FolderField';
import { convertFileSrc, pathSeparator } from './platform';
import { folderOf, makeSegmentRequestRewriter } from './hlsRequests';

const PLAYLIST_NAME = 'playlist.m3u8';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function HlsTester() {
  const [hlsFolder, setHlsFolder] = useState('');
  const [playlistPath, setPlaylistPath] = useState('');
  const [errorText, setErrorText] = useState('');
  const [isPlaying, setIsPlaying] = useState(false);
  const videoRef = useRef<HTMLVideoElement>(null);
  const playerRef = useRef<Hls | null>(null);

  // Leaving the view releases the player.
  useEffect(
    () => () => {
      playerRef.current?.destroy();
      playerRef.current = null;
    },
    [],
  );

  const browseHlsFolder = async () => {
    const answer = await chooseFolder();
    if (answer === null || answer === '') return;
    setHlsFolder(answer);
    setPlaylistPath(answer + pathSeparator() + PLAYLIST_NAME);
    setErrorText('');
  };

  const startPlayback = (video: HTMLVideoElement) => {
    setIsPlaying(true);
    video.play().catch((error: unknown) => setErrorText('Failed to play video: ' + messageOf(error)));
  };

  const loadAndPlay = () => {
    setErrorText('');
    try {
      const video = videoRef.current!;
      const playlistUrl = convertFileSrc(playlistPath);
      console.log('Loading HLS from:', playlistUrl);
      const separator = pathSeparator();
      const segmentFolder = folderOf(playlistPath, separator);

      if (Hls.isSupported()) {
        playerRef.current?.destroy();
        const player = new Hls({
          debug: true,
          enableWorker: true,
          lowLatencyMode: false,
          xhrSetup: makeSegmentRequestRewriter({ playlistUrl, segmentFolder, separator, toUrl: convertFileSrc }),
        });
        playerRef.current = player;
        player.loadSource(playlistUrl);
        player.attachMedia(video);
        player.on(Events.MANIFEST_PARSED, () => {
          console.log('Manifest loaded successfully');
          startPlayback(video);
        });
        player.on(Events.ERROR, (_event, data: ErrorData) => {
          console.error('HLS Error:', data);
          if (!data.fatal) return;
          switch (data.type) {
            case ErrorTypes.NETWORK_ERROR:
              setErrorText(`Network error: ${data.details}. Check if playlist.m3u8 exists at: ${playlistPath}`);
              player.startLoad();
              break;
            case ErrorTypes.MEDIA_ERROR:
              setErrorText(`Media error: ${data.details}. Video/audio codec may be incompatible.`);
              player.recoverMediaError();
              break;
            default:
              setErrorText(`Fatal error: ${data.type} - ${data.details}`);
              player.destroy();
          }
        });
      } else if (video.canPlayType('application/vnd.apple.mpegurl')) {
        video.src = playlistUrl;
        video.addEventListener('loadedmetadata', () => startPlayback(video), { once: true });
      } else {
        setErrorText('HLS is not supported in your browser');
      }
    } catch (error) {
      setErrorText('Failed to load video: ' + String(error));
    }
  };

  const stopPlayback = () => {
    const video = videoRef.current;
    if (video) {
      video.pause();
      video.currentTime = 0;
    }
    playerRef.current?.destroy();
    playerRef.current = null;
    setIsPlaying(false);
  };

  const onVideoError = () => {
    const message = videoRef.current?.error?.message;
    setErrorText('Video error: ' + (message || 'Unknown error'));
  };

  return (
    <div className="tester-container">
      <h1>HLS Tester</h1>

      <div className="tester-controls">
        <FolderField
          label="HLS Folder:"
          folder={hlsFolder}
          placeholder="Select folder containing playlist.m3u8..."
          onBrowse={() => void browseHlsFolder()}
        />

        {playlistPath && (
          <div className="playlist-info">
            <strong>Playlist:</strong> {playlistPath}
          </div>
        )}

        <div className="button-group">
          <button className="btn-primary" onClick={loadAndPlay} disabled={!playlistPath}>
            Load &amp; Play
          </button>
          <button className="btn-secondary" onClick={stopPlayback} disabled={!isPlaying}>
            Stop
          </button>
        </div>

        {errorText && (
          <div className="error-box">
            <strong>Error:</strong> {errorText}
          </div>
        )}
      </div>

      <div className="video-container">
        <video ref={videoRef} className="video-player" controls onError={onVideoError} />
      </div>

      <div className="tester-info">
        <h3>Instructions:</h3>
        <ol>
          <li>Click "Browse" to select a folder containing HLS files (playlist.m3u8 and segments)</li>
          <li>The folder should be created by the converter (contains playlist.m3u8)</li>
          <li>Click "Load &amp; Play" to test the HLS stream</li>
          <li>If you see video and hear audio, the conversion was successful</li>
          <li>If you only see black video or only hear audio, there was a codec issue</li>
        </ol>
        <h3>Troubleshooting:</h3>
        <ul>
          <li>
            <strong>Black video with audio:</strong> Video codec issue - the new FFmpeg settings should fix this
          </li>
          <li>
            <strong>No audio:</strong> Audio codec issue - the new FFmpeg settings should fix this
          </li>
          <li>
            <strong>Network error:</strong> Check if playlist.m3u8 exists in the selected folder
          </li>
          <li>
            <strong>Media error:</strong> Segment files may be corrupted - try converting again
          </li>
        </ul>
        <h3>Note:</h3>
        <p>
          With the updated codec settings (H.264 video + AAC audio), all videos should now play correctly with both
          video and audio.
        </p>
      </div>
    </div>
  );
}
