// Texts generated from other constant texts at compile time ("allow-" and a
// command name with hyphens, "scope-" and a directory name, ...), kept in one
// static buffer per family and handed out as string views: the permission
// data reads like its rules, and building it copies no text.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace pelmo::config::constant_texts {

// Pieces of a generated text besides plain views.
struct Kebab {  // the text with every '_' written as '-'
  std::string_view text;
};
struct Upper {  // the text with ASCII letters in upper case
  std::string_view text;
};

constexpr std::size_t size_of(std::string_view text) { return text.size(); }
constexpr std::size_t size_of(Kebab piece) { return piece.text.size(); }
constexpr std::size_t size_of(Upper piece) { return piece.text.size(); }

constexpr char convert(std::string_view, char c) { return c; }
constexpr char convert(Kebab, char c) { return c == '_' ? '-' : c; }
constexpr char convert(Upper, char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr std::string_view view_of(std::string_view text) { return text; }
constexpr std::string_view view_of(Kebab piece) { return piece.text; }
constexpr std::string_view view_of(Upper piece) { return piece.text; }

// First pass: how many texts and bytes a generator writes.
struct Measure {
  std::size_t bytes = 0;
  std::size_t count = 0;

  template <class... Pieces>
  constexpr void text(Pieces... pieces) {
    bytes += (size_of(pieces) + ... + 0);
    ++count;
  }
};

template <std::size_t Bytes, std::size_t Count>
struct Storage {
  std::array<char, Bytes + 1> chars{};         // + 1: never a zero-sized array
  std::array<std::size_t, Count + 1> ends{};   // text i is chars[ends[i], ends[i + 1])
};

// Second pass: the texts themselves.
template <std::size_t Bytes, std::size_t Count>
struct Writer {
  Storage<Bytes, Count> storage{};
  std::size_t used = 0;
  std::size_t count = 0;

  template <class Piece>
  constexpr void put(Piece piece) {
    for (const char c : view_of(piece)) storage.chars[used++] = convert(piece, c);
  }

  template <class... Pieces>
  constexpr void text(Pieces... pieces) {
    (put(pieces), ...);
    storage.ends[++count] = used;
  }
};

// Generator::generate(out) calls out.text(pieces...) once per text.
template <class Generator>
inline constexpr Measure kMeasure = [] {
  Measure measure;
  Generator::generate(measure);
  return measure;
}();

template <class Generator>
inline constexpr auto kStorage = [] {
  Writer<kMeasure<Generator>.bytes, kMeasure<Generator>.count> writer;
  Generator::generate(writer);
  return writer.storage;
}();

// The generated texts, in the order the generator wrote them.
template <class Generator>
inline constexpr auto kTexts = [] {
  constexpr std::size_t count = kMeasure<Generator>.count;
  const auto& storage = kStorage<Generator>;
  std::array<std::string_view, count> texts{};
  for (std::size_t i = 0; i < count; ++i) {
    texts[i] = std::string_view(storage.chars.data() + storage.ends[i],
                                storage.ends[i + 1] - storage.ends[i]);
  }
  return texts;
}();

}  // namespace pelmo::config::constant_texts
