/** The tester's fixed instructions and troubleshooting notes. */
export function HlsTesterHelp() {
  return (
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
  );
}
