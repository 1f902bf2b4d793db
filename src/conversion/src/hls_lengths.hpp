// The lengths an HLS playlist states made its segments' own. FFmpeg's HLS
// writer adds up packet durations, which leave out the gaps of a video whose
// frame rate varies; players build their timeline and seek from these
// lengths, so they are measured on the segments themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webframe/result.hpp"

namespace pelmo::conversion {

// The segment names a playlist lists, in order.
std::vector<std::string> playlist_segments(std::string_view playlist);

// The playlist with each #EXTINF stating the length given for its segment
// (seconds, in order) and #EXT-X-TARGETDURATION the longest of them rounded;
// none when every stated length is within `tolerance` seconds of the one
// given and the target duration holds them all: the playlist stays as it is.
// The error says why the lengths do not fit the playlist.
webframe::Result<std::optional<std::string>> restated_playlist(std::string_view playlist,
                                                               const std::vector<double>& lengths, double tolerance);

// Measures the segments of the playlist (their names relative to `folder`)
// and rewrites the playlist where the lengths it states are not theirs, to
// within one frame: each segment lasts from its first video frame (its first
// time stamp where there is no video) to the next segment's, the last to the
// end of its longest stream. The error says why the playlist was left as it
// was; it is still whole then.
webframe::Result<void> state_segment_lengths(const std::string& folder, const std::string& playlist);

}  // namespace pelmo::conversion
