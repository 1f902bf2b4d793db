// The times an MPEG-TS segment holds, read from its packets: where it starts
// and where its longest stream ends. Times are in the 90 kHz clock of PES
// time stamps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webframe/result.hpp"

namespace pelmo::conversion {

inline constexpr std::int64_t kTsClock = 90000;

struct TsTimes {
  bool has_video = false;
  // The first time stamp of the leading stream (the first video stream, or
  // the first stream where there is no video), as written: 33 bits.
  std::int64_t start = 0;
  // Only when read to the end: how long after `start` the longest stream
  // ends (its last time stamp plus its last packet's length), and the
  // length of one of the leading stream's frames (its shortest step), 0 when
  // it has fewer than two.
  std::optional<std::int64_t> end;
  std::int64_t frame = 0;
};

// Reads the segment's PAT and PMT and the time stamps of its PES packets.
// With `to_end` false it stops at the leading stream's first time stamp.
// The error names what could not be read.
webframe::Result<TsTimes> read_ts_times(std::string_view bytes, bool to_end);
webframe::Result<TsTimes> read_ts_file_times(const std::string& path, bool to_end);

// b - a on the 33-bit clock, taken as the shorter way round.
std::int64_t ts_difference(std::int64_t a, std::int64_t b);

}  // namespace pelmo::conversion
