// What the dialog plug-in reads of a call and what it answers with, apart
// from the native dialogs themselves.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "webframe/call.hpp"
#include "webframe/result.hpp"

namespace webframe::plugins {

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

// The `options` of an open or save call, or a text for the page when they are malformed.
Result<OpenOptions> read_open_options(const Json& arguments);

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

// The arguments of a message, ask or confirm call, or a text for the page when they are malformed.
Result<MessageOptions> read_message_options(const Json& arguments);

}  // namespace webframe::plugins
