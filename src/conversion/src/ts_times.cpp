#include "ts_times.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <fstream>
#include <limits>
#include <vector>

namespace pelmo::conversion {

using webframe::Error;

namespace {

constexpr std::size_t kPacket = 188;
constexpr std::uint8_t kSync = 0x47;
constexpr std::int64_t kWrap = std::int64_t{1} << 33;
constexpr std::uint8_t kAdtsAac = 0x0F;
// The PES header's bytes up to and with its PTS.
constexpr std::size_t kPesHeader = 14;

bool is_video(std::uint8_t stream_type) {
  switch (stream_type) {
    case 0x01:  // MPEG-1
    case 0x02:  // MPEG-2
    case 0x10:  // MPEG-4 part 2
    case 0x1B:  // H.264
    case 0x24:  // HEVC
    case 0x33:  // VVC
    case 0x42:  // AVS
    case 0xD1:  // Dirac
    case 0xEA:  // VC-1
      return true;
    default:
      return false;
  }
}

// The samples of the ADTS frames that a PES payload holds, in 90 kHz ticks;
// 0 where a frame header cannot be read. `frame` gets the first frame's.
std::int64_t adts_ticks(const std::vector<std::uint8_t>& payload, std::int64_t& frame) {
  static constexpr std::array<std::int64_t, 13> kRates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                       22050, 16000, 12000, 11025, 8000,  7350};
  std::int64_t ticks = 0;
  std::size_t at = 0;
  while (at + 7 <= payload.size()) {
    const std::uint8_t* h = payload.data() + at;
    if (h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) return 0;
    const std::size_t rate_index = (h[2] >> 2) & 0x0F;
    const std::size_t length = (std::size_t{h[3] & 0x03u} << 11) | (std::size_t{h[4]} << 3) | (h[5] >> 5);
    if (rate_index >= kRates.size() || length < 7) return 0;
    const std::int64_t samples = std::int64_t{1024} * ((h[6] & 0x03) + 1);
    const std::int64_t length_ticks = samples * kTsClock / kRates[rate_index];
    if (ticks == 0) frame = length_ticks;
    ticks += length_ticks;
    at += length;
  }
  return ticks;
}

// One PES packet's time and size, and its length where its content says it.
struct Pes {
  std::int64_t time;  // relative to the segment's first time stamp
  std::size_t size;   // payload bytes
  std::int64_t length;
};

struct Stream {
  std::uint16_t pid;
  std::uint8_t type;
  bool open = false;                // a PES packet is being gathered
  std::vector<std::uint8_t> bytes;  // its header, and the whole of it for ADTS
  std::size_t size = 0;
  std::vector<Pes> packets;
  std::int64_t frame = 0;  // one ADTS frame's length, once read
};

class Scanner {
 public:
  explicit Scanner(bool to_end) : to_end_(to_end) {}

  // False once nothing more is needed.
  bool packet(const std::uint8_t* p) {
    if (p[0] != kSync) {
      error_ = "it is not an MPEG-TS stream";
      return false;
    }
    if (p[1] & 0x80) return true;  // marked as damaged in transport
    const bool unit_start = (p[1] & 0x40) != 0;
    const auto pid = static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
    const int control = (p[3] >> 4) & 0x03;
    if ((control & 0x01) == 0) return true;  // no payload
    std::size_t offset = 4;
    if (control & 0x02) offset += 1 + std::size_t{p[4]};
    if (offset >= kPacket) return true;
    const std::uint8_t* payload = p + offset;
    const std::size_t size = kPacket - offset;
    if (pid == 0 && unit_start && !pmt_pid_) {
      read_pat(payload, size);
    } else if (pmt_pid_ && pid == *pmt_pid_ && unit_start && streams_.empty()) {
      read_pmt(payload, size);
    } else if (Stream* stream = find(pid)) {
      gather(*stream, unit_start, payload, size);
    }
    return error_.empty() && (to_end_ || !start_);
  }

  webframe::Result<TsTimes> finish() {
    if (!error_.empty()) return Error{error_};
    for (auto& stream : streams_) close(stream);
    if (streams_.empty()) return Error{"it holds no program with streams"};
    if (!start_) return Error{"its leading stream has no time stamp"};
    TsTimes times;
    times.has_video = is_video(leading().type);
    times.start = *start_;
    if (!to_end_) return times;
    std::int64_t end = std::numeric_limits<std::int64_t>::min();
    for (auto& stream : streams_) {
      auto& packets = stream.packets;
      if (packets.empty()) continue;
      std::ranges::sort(packets, {}, &Pes::time);
      end = std::max(end, packets.back().time + last_length(stream));
    }
    // A sound packet holds several frames: ADTS says how long one is.
    times.frame = leading().frame;
    const auto& lead = leading().packets;
    for (std::size_t i = 1; i < lead.size() && leading().frame == 0; ++i) {
      const std::int64_t step = lead[i].time - lead[i - 1].time;
      if (step > 0 && (times.frame == 0 || step < times.frame)) times.frame = step;
    }
    times.end = end - relative(*start_);
    return times;
  }

 private:
  Stream* find(std::uint16_t pid) {
    const auto found = std::ranges::find(streams_, pid, &Stream::pid);
    return found == streams_.end() ? nullptr : &*found;
  }

  // The first stream the program lists of video, or else its first stream.
  const Stream& leading() const {
    const auto video = std::ranges::find_if(streams_, [](const Stream& s) { return is_video(s.type); });
    return video == streams_.end() ? streams_.front() : *video;
  }

  // A section's bytes after the pointer field, checked to lie in this packet.
  static const std::uint8_t* section(const std::uint8_t* payload, std::size_t size, std::size_t& length) {
    const std::size_t start = 1 + std::size_t{payload[0]};
    if (start + 3 > size) return nullptr;
    const std::uint8_t* s = payload + start;
    length = 3 + ((std::size_t{s[1] & 0x0Fu} << 8) | s[2]);
    if (start + length > size || length < 12) return nullptr;
    return s;
  }

  void read_pat(const std::uint8_t* payload, std::size_t size) {
    std::size_t length = 0;
    const std::uint8_t* s = section(payload, size, length);
    if (!s || s[0] != 0x00) {
      error_ = "its program table cannot be read";
      return;
    }
    for (std::size_t at = 8; at + 4 <= length - 4; at += 4) {
      const int program = (s[at] << 8) | s[at + 1];
      if (program == 0) continue;  // the network table
      pmt_pid_ = static_cast<std::uint16_t>(((s[at + 2] & 0x1F) << 8) | s[at + 3]);
      return;
    }
  }

  void read_pmt(const std::uint8_t* payload, std::size_t size) {
    std::size_t length = 0;
    const std::uint8_t* s = section(payload, size, length);
    if (!s || s[0] != 0x02) {
      error_ = "its program map cannot be read";
      return;
    }
    std::size_t at = 12 + ((std::size_t{s[10] & 0x0Fu} << 8) | s[11]);
    while (at + 5 <= length - 4) {
      Stream stream;
      stream.type = s[at];
      stream.pid = static_cast<std::uint16_t>(((s[at + 1] & 0x1F) << 8) | s[at + 2]);
      streams_.push_back(std::move(stream));
      at += 5 + ((std::size_t{s[at + 3] & 0x0Fu} << 8) | s[at + 4]);
    }
  }

  void gather(Stream& stream, bool unit_start, const std::uint8_t* payload, std::size_t size) {
    if (unit_start) {
      close(stream);
      stream.open = true;
    }
    if (!stream.open) return;  // the tail of a packet that began before this segment
    const std::size_t keep = stream.type == kAdtsAac ? size : std::min(size, kPesHeader - stream.bytes.size());
    if (stream.bytes.size() < kPesHeader || stream.type == kAdtsAac) {
      stream.bytes.insert(stream.bytes.end(), payload, payload + keep);
    }
    stream.size += size;
    // The leading stream's first time stamp is all a partial read needs.
    if (!start_ && &stream == &leading()) {
      start_ = pts(stream.bytes);
    }
  }

  static std::optional<std::int64_t> pts(const std::vector<std::uint8_t>& b) {
    if (b.size() < kPesHeader || b[0] != 0 || b[1] != 0 || b[2] != 1 || (b[7] & 0x80) == 0) return {};
    return (std::int64_t{(b[9] >> 1) & 0x07} << 30) | (std::int64_t{b[10]} << 22) | (std::int64_t{b[11] >> 1} << 15) |
           (std::int64_t{b[12]} << 7) | (b[13] >> 1);
  }

  // Times are kept relative to the segment's first time stamp, so that one
  // that wraps round the 33-bit clock still comes after the others.
  std::int64_t relative(std::int64_t time) {
    if (!reference_) reference_ = time;
    return ts_difference(*reference_, time);
  }

  void close(Stream& stream) {
    if (!stream.open) return;
    stream.open = false;
    const auto time = pts(stream.bytes);
    if (time && stream.bytes.size() > 8) {
      const std::size_t header = 9 + std::size_t{stream.bytes[8]};
      std::int64_t length = 0;
      if (stream.type == kAdtsAac && header < stream.bytes.size()) {
        length = adts_ticks(
            std::vector<std::uint8_t>(stream.bytes.begin() + static_cast<std::ptrdiff_t>(header), stream.bytes.end()),
            stream.frame);
      }
      stream.packets.push_back({relative(*time), stream.size > header ? stream.size - header : 0, length});
    }
    stream.bytes.clear();
    stream.size = 0;
  }

  // The last packet's length: what its content says (ADTS); for video the
  // step before it; for other sound the step before it in proportion to
  // their sizes, as a constant bit rate has it.
  static std::int64_t last_length(const Stream& stream) {
    const auto& packets = stream.packets;
    const Pes& last = packets.back();
    if (last.length > 0) return last.length;
    if (packets.size() < 2) return 0;
    const Pes& before = packets[packets.size() - 2];
    const std::int64_t step = last.time - before.time;
    if (is_video(stream.type) || before.size == 0) return step;
    return step * static_cast<std::int64_t>(last.size) / static_cast<std::int64_t>(before.size);
  }

  bool to_end_;
  std::string error_;
  std::optional<std::uint16_t> pmt_pid_;
  std::vector<Stream> streams_;
  std::optional<std::int64_t> start_;
  std::optional<std::int64_t> reference_;
};

}  // namespace

std::int64_t ts_difference(std::int64_t a, std::int64_t b) {
  std::int64_t d = (b - a) % kWrap;
  if (d < 0) d += kWrap;
  return d >= kWrap / 2 ? d - kWrap : d;
}

webframe::Result<TsTimes> read_ts_times(std::string_view bytes, bool to_end) {
  Scanner scanner(to_end);
  for (std::size_t at = 0; at + kPacket <= bytes.size(); at += kPacket) {
    if (!scanner.packet(reinterpret_cast<const std::uint8_t*>(bytes.data() + at))) break;
  }
  return scanner.finish();
}

webframe::Result<TsTimes> read_ts_file_times(const std::string& path, bool to_end) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return Error{"it cannot be opened"};
  Scanner scanner(to_end);
  std::vector<char> chunk(kPacket * 1024);
  bool more = true;
  while (more && file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(file.gcount());
    for (std::size_t at = 0; more && at + kPacket <= got; at += kPacket) {
      more = scanner.packet(reinterpret_cast<const std::uint8_t*>(chunk.data() + at));
    }
  }
  if (file.bad()) return Error{"it cannot be read"};
  return scanner.finish();
}

}  // namespace pelmo::conversion
