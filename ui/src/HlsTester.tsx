import Hls from 'hls.js/light';
import { useEffect, useRef, useState } from 'react';
import { chooseFolder } from './chooseFolder';
import { FolderField } from './FolderField';
import { convertFileSrc, pathSeparator } from './platform';
import { HlsTesterHelp } from './HlsTesterHelp';
import { createHlsPlayer, playHlsSource } from './hlsPlayer';
import { retryStalledSeeks } from './seekRetry';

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

  // A seek the media pipeline loses would freeze playback at its start.
  useEffect(() => (videoRef.current ? retryStalledSeeks(videoRef.current) : undefined), []);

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
      const source = { playlistPath, playlistUrl, separator: pathSeparator() };

      if (Hls.isSupported()) {
        playerRef.current?.destroy();
        const player = createHlsPlayer(source);
        playerRef.current = player;
        playHlsSource(player, video, source, { onReady: () => startPlayback(video), onError: setErrorText });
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

      <HlsTesterHelp />
    </div>
  );
}
