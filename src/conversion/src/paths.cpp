/*
 * Takes apart and builds path text under Windows or POSIX rules, without touching the file system.
 * file_name strips any Windows prefix found by windows_prefix, then walks the separator-delimited
 * components and keeps the last one that is neither empty nor ".". file_stem cuts that name at its
 * last dot. join_path and output_path put parts together with the separator() of the style.
 */
#include "paths.hpp"

#include <cctype>

namespace pelmo::conversion {

namespace {

bool is_drive(std::string_view text) {
  return text.size() == 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Length of the next component, ending at a separator of the given set.
std::size_t component_end(std::string_view path, std::size_t from, std::string_view seps) {
  auto end = path.find_first_of(seps, from);
  return end == std::string_view::npos ? path.size() : end;
}

// Splits a Windows prefix off: verbatim (\\?\...), device (\\.\...), UNC
// (\\server\share) or a drive letter. Returns its length; sets verbatim when
// only backslashes separate what follows.
std::size_t windows_prefix(std::string_view path, bool& verbatim) {
  verbatim = false;
  auto is_sep = [](char c) { return c == '\\' || c == '/'; };
  // After a verbatim prefix only backslashes separate. For "\\?\UNC\srv\sh\a.txt" the server ends
  // at 11 and the share at 14, so the prefix is 14 characters long and "\a.txt" remains.
  if (path.starts_with("\\\\?\\")) {
    verbatim = true;
    std::size_t pos = 4;
    if (path.substr(pos).starts_with("UNC\\")) {
      pos += 4;
      pos = component_end(path, pos, "\\");                                   // server
      if (pos < path.size()) pos = component_end(path, pos + 1, "\\");       // share
      return pos;
    }
    auto end = component_end(path, pos, "\\");
    return end;  // a disk (C:) or any other verbatim name
  }
  // Either separator works here: "\\.\" ends at the device name, and any other doubled separator
  // is a UNC server and share.
  if (path.size() >= 2 && is_sep(path[0]) && is_sep(path[1])) {
    if (path.size() >= 4 && path[2] == '.' && is_sep(path[3])) {
      return component_end(path, 4, "\\/");  // device
    }
    std::size_t pos = component_end(path, 2, "\\/");           // server
    if (pos < path.size()) pos = component_end(path, pos + 1, "\\/");  // share
    return pos;
  }
  // A drive letter such as "C:" is two characters long, whether or not a separator follows it.
  if (path.size() >= 2 && is_drive(path.substr(0, 2))) return 2;
  return 0;
}

}  // namespace

char separator(PathStyle style) { return style == PathStyle::Windows ? '\\' : '/'; }

std::optional<std::string> file_name(std::string_view path, PathStyle style) {
  std::string_view seps = "/";
  if (style == PathStyle::Windows) {
    bool verbatim = false;
    path.remove_prefix(windows_prefix(path, verbatim));
    seps = verbatim ? "\\" : "\\/";
  }
  std::string_view last;
  bool any = false;
  std::size_t pos = 0;
  // The loop uses <= so that the text after the last separator is also visited. For "a/b/" the
  // parts are "a", "b" and "", so last stays "b".
  while (pos <= path.size()) {
    auto end = component_end(path, pos, seps);
    auto part = path.substr(pos, end - pos);
    if (!part.empty() && part != ".") {
      last = part;
      any = true;
    }
    pos = end + 1;
  }
  // A last component of ".." gives no name. So does a path with no component other than "." or
  // empty ones.
  if (!any || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> file_stem(std::string_view path, PathStyle style) {
  auto name = file_name(path, style);
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  // Using dot != 0 keeps ".profile" whole. "a.tar.gz" gives "a.tar".
  if (dot != std::string::npos && dot != 0) name->resize(dot);
  return name;
}

std::string join_path(std::string_view base, std::string_view name, PathStyle style) {
  std::string out(base);
  // Under Windows a trailing '/' also counts, so no second separator is added after it.
  bool ends_in_sep = !base.empty() && (base.back() == separator(style) ||
                                       (style == PathStyle::Windows && base.back() == '/'));
  // "D:" joined with "x" gives "D:x", a path relative to that drive.
  bool bare_drive = style == PathStyle::Windows && is_drive(base);
  if (!base.empty() && !ends_in_sep && !bare_drive) out += separator(style);
  out += name;
  return out;
}

std::string output_path(std::string_view folder, std::string_view stem, std::string_view suffix,
                        PathStyle style) {
  std::string out;
  out.reserve(folder.size() + 1 + stem.size() + suffix.size());
  out += folder;
  out += separator(style);
  out += stem;
  out += suffix;
  return out;
}

}  // namespace pelmo::conversion
