#include "pelmo/config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstring>
#include <memory>

namespace pelmo::config {

std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream) {
  constexpr std::size_t kBufferBytes = 4096;
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::array<std::uint8_t, kBufferBytes> in_buffer;
  std::array<std::uint8_t, kBufferBytes> out_buffer;
  std::size_t consumed = 0;  // bytes of `stream` moved into in_buffer so far
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer.data();

  while (true) {
    if (available_in == 0 && consumed < stream.size()) {
      available_in = std::min(kBufferBytes, stream.size() - consumed);
      std::memcpy(in_buffer.data(), stream.data() + consumed, available_in);
      consumed += available_in;
      next_in = in_buffer.data();
    }
    std::size_t available_out = out_buffer.size();
    std::uint8_t* next_out = out_buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.insert(out.end(), out_buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not one stream.
        if (available_in != 0 || consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // truncated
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
