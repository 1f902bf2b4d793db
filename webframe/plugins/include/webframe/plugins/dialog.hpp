// The "dialog" plug-in: native file and folder choosers and message boxes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "webframe/plugin.hpp"

namespace webframe::plugins {

Plugin dialog();

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct OpenOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
  std::string title;
  std::string default_path;
};

// Reads the `options` of an open or save call; throws std::invalid_argument with
// a text for the page when they are malformed.
OpenOptions read_open_options(const Json& arguments);

// The chooser's glob for one extension, matching either letter case: "mp4" -> "*.[mM][pP]4".
std::string extension_pattern(const std::string& extension);

// Answers an open or save call with the chooser's paths (none when cancelled):
// null when cancelled; a list of paths for a multiple choice; otherwise one path.
// A path that is not valid UTF-8 fails the call with a text that names it.
void answer_open(const OpenOptions& options, const std::optional<std::vector<std::string>>& chosen,
                 const AnswerChannel& answer);

struct MessageOptions {
  std::string message;
  std::string title;
  std::string kind = "info";  // info, warning, error
  std::string ok_label;
  std::string cancel_label;
};
MessageOptions read_message_options(const Json& arguments);

}  // namespace webframe::plugins
