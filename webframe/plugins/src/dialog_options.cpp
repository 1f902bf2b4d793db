/*
 * Turns the JSON arguments of dialog calls into OpenOptions and MessageOptions, makes
 * case-insensitive glob patterns for filter extensions, and turns a chooser's result into the
 * page's answer. Both readers go through two helpers that treat a missing or null key as empty
 * text or false and reject a value of the wrong type; read_into stops at the first bad field, so
 * each error names a single key. answer_open refuses any path that is not valid UTF-8 and shows
 * its bad bytes as \xNN escapes.
 */
#include "dialog_options.hpp"

#include <glib.h>

#include <utility>

namespace webframe::plugins {

namespace {

// A missing or null key reads as the empty string, which also replaces any default already in the
// field it is read into.
Result<std::string> optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Error{std::string("`") + key + "` must be a string"};
  return it->get<std::string>();
}

Result<bool> optional_flag(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) return Error{std::string("`") + key + "` must be a boolean"};
  return it->get<bool>();
}

// Reads one optional field of `object` into `into`.
template <class T>
Result<void> read_into(T& into, Result<T> (*reader)(const Json&, const char*), const Json& object, const char* key) {
  auto value = reader(object, key);
  if (!value) return value.error();
  into = std::move(*value);
  return {};
}

// Extensions lose one leading dot and empty ones are dropped: [".png", ".", ""] becomes ["png"];
// the filter name is optional, the extensions list is not.
Result<FileFilter> read_filter(const Json& entry) {
  if (!entry.is_object()) return Error{"each filter must be an object"};
  FileFilter filter;
  if (auto got = read_into(filter.name, optional_text, entry, "name"); !got) return got.error();
  auto e = entry.find("extensions");
  if (e == entry.end() || !e->is_array()) return Error{"each filter needs a list of `extensions`"};
  for (const auto& ext : *e) {
    if (!ext.is_string()) return Error{"extensions must be strings"};
    std::string text = ext.get<std::string>();
    if (text.starts_with('.')) text.erase(text.begin());
    if (!text.empty()) filter.extensions.push_back(std::move(text));
  }
  return filter;
}

// The name with each byte that is not part of a valid UTF-8 character written as \xNN.
std::string escape_invalid_utf8(const std::string& name) {
  std::string shown;
  const char* at = name.data();
  const char* const end = at + name.size();
  while (at < end) {
    const char* valid_end = nullptr;
    g_utf8_validate(at, end - at, &valid_end);
    shown.append(at, valid_end);
    if (valid_end == end) break;
    // Four characters ("\xNN") plus the terminating NUL.
    char escaped[5];
    g_snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(*valid_end));
    shown += escaped;
    at = valid_end + 1;
  }
  return shown;
}

const Error kNotAnObject{"the arguments must be an object"};

}  // namespace

// Missing or null options give all defaults; fields are read in the order multiple, directory,
// title, defaultPath, filters, and the first bad one ends the read.
Result<OpenOptions> read_open_options(const Json& args) {
  if (!args.is_object()) return kNotAnObject;
  OpenOptions o;
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return o;
  if (!it->is_object()) return Error{"`options` must be an object"};
  const Json& opts = *it;
  if (auto got = read_into(o.multiple, optional_flag, opts, "multiple"); !got) return got.error();
  if (auto got = read_into(o.directory, optional_flag, opts, "directory"); !got) return got.error();
  if (auto got = read_into(o.title, optional_text, opts, "title"); !got) return got.error();
  if (auto got = read_into(o.default_path, optional_text, opts, "defaultPath"); !got) return got.error();
  if (auto f = opts.find("filters"); f != opts.end() && !f->is_null()) {
    if (!f->is_array()) return Error{"`filters` must be a list"};
    for (const auto& entry : *f) {
      auto filter = read_filter(entry);
      if (!filter) return filter.error();
      o.filters.push_back(std::move(*filter));
    }
  }
  return o;
}

// ASCII letters become a bracket of both cases, glob specials are bracketed so they match
// literally, and other bytes pass through: "a*" becomes "*.[aA][*]".
std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void answer_open(const OpenOptions& options, const std::optional<std::vector<std::string>>& chosen,
                 const AnswerChannel& answer) {
  // An empty selection is answered as a cancel, with null.
  if (!chosen || chosen->empty()) return answer.resolve(nullptr);
  for (const auto& path : *chosen) {
    // The page's strings are Unicode: such a name could reach it only altered,
    // and the page would then work on a path that names something else.
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
      return answer.reject("The selected path is not valid UTF-8: " + escape_invalid_utf8(path));
    }
  }
  // A single choice answers with the first path only.
  if (options.multiple) return answer.resolve(Json(*chosen));
  answer.resolve(Json(chosen->front()));
}

// message is required and must be a string (null is refused); an absent kind reads as empty, which
// the check below accepts alongside the three named kinds.
Result<MessageOptions> read_message_options(const Json& args) {
  if (!args.is_object()) return kNotAnObject;
  MessageOptions o;
  auto it = args.find("message");
  if (it == args.end() || !it->is_string()) return Error{"`message` must be a string"};
  o.message = it->get<std::string>();
  if (auto got = read_into(o.title, optional_text, args, "title"); !got) return got.error();
  if (auto got = read_into(o.kind, optional_text, args, "kind"); !got) return got.error();
  if (!o.kind.empty() && o.kind != "info" && o.kind != "warning" && o.kind != "error") {
    return Error{"`kind` must be info, warning or error"};
  }
  if (auto got = read_into(o.ok_label, optional_text, args, "okLabel"); !got) return got.error();
  if (auto got = read_into(o.cancel_label, optional_text, args, "cancelLabel"); !got) return got.error();
  return o;
}

}  // namespace webframe::plugins
