#include "pelmo/config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace pelmo::config {

namespace {

constexpr std::size_t kBufferBytes = 4096;

// Hands the stream to the decoder through a working buffer of kBufferBytes,
// refilled once the decoder has taken all of it.
class StreamInput {
 public:
  explicit StreamInput(std::span<const std::uint8_t> stream) : stream_(stream) { next = buffer_.data(); }
  StreamInput(const StreamInput&) = delete;  // `next` points into this object's buffer
  StreamInput& operator=(const StreamInput&) = delete;

  void refill() {
    if (available != 0 || consumed_ == stream_.size()) return;
    available = std::min(kBufferBytes, stream_.size() - consumed_);
    std::memcpy(buffer_.data(), stream_.data() + consumed_, available);
    consumed_ += available;
    next = buffer_.data();
  }
  // Whether every byte of the stream has been moved into the buffer.
  bool all_moved() const { return consumed_ == stream_.size(); }

  std::size_t available = 0;  // bytes of the buffer the decoder has not taken yet
  const std::uint8_t* next = nullptr;

 private:
  std::span<const std::uint8_t> stream_;
  std::array<std::uint8_t, kBufferBytes> buffer_;
  std::size_t consumed_ = 0;  // bytes of the stream moved into the buffer so far
};

}  // namespace

std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kBufferBytes> out_buffer;
  StreamInput input(stream);
  while (true) {
    input.refill();
    std::size_t available_out = out_buffer.size();
    std::uint8_t* next_out = out_buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &input.available, &input.next, &available_out, &next_out, nullptr);
    out.insert(out.end(), out_buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not one stream.
        if (input.available != 0 || !input.all_moved()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (input.all_moved()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

void EmbeddedAssets::prepare() const {
  // The files are constants of the program: there is nothing to set up.
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const EmbeddedFile* file = tables_.files.find(key);
  if (file == nullptr) return std::nullopt;
  return decompress_brotli(file->data);
}

std::span<const EmbeddedFile> EmbeddedAssets::iterate() const { return tables_.files.entries; }

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view key) const {
  std::vector<CspHash> hashes(tables_.global_hashes.begin(), tables_.global_hashes.end());
  if (const PageCspHashes* page = tables_.page_hashes.find(key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace pelmo::config
