// What the fs plug-in's commands share: their refusals, the readers of their
// arguments, the files they keep open by resource id, and the call with its
// scope check.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "webframe/plugin.hpp"

namespace webframe::plugins::fs_call {

// The page's fault: answered as a rejection with this text.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& text);
// Refuses with the text of errno.
[[noreturn]] void os_failure(const std::string& what, const std::string& path);

// The arguments' readers: each refuses a missing or mistyped value.
const Json& field(const Json& args, const char* key);
std::string text_arg(const Json& args, const char* key);
std::uint64_t number_arg(const Json& args, const char* key);
std::vector<std::uint8_t> bytes_arg(const Json& args, const char* key);
// A switch of the "options" object; `fallback` when it is absent or null.
bool option(const Json& args, const char* key, bool fallback = false);

// The files and line readers that "open", "create" and "read_text_file_lines"
// opened, by resource id, until "close" (or the last line) ends them.
class Resources {
 public:
  struct Resource {
    int fd = -1;
    std::string path;
    std::unique_ptr<std::ifstream> lines;  // for read_text_file_lines
    ~Resource() {
      if (fd >= 0) ::close(fd);
    }
  };

  std::uint32_t add(std::unique_ptr<Resource> r) {
    const auto id = next_id_++;
    resources_[id] = std::move(r);
    return id;
  }

  // The resource named by the call's "rid".
  Resource& get(const Json& args);

  void close(const Json& args) { resources_.erase(static_cast<std::uint32_t>(number_arg(args, "rid"))); }

 private:
  std::map<std::uint32_t, std::unique_ptr<Resource>> resources_;
  std::uint32_t next_id_ = 1;
};

using Resource = Resources::Resource;

// What a command gets of one call.
struct Call {
  const Json& args;
  const CallRecord& record;
  PluginHost& host;
  Resources& resources;

  // The path under `key`, normalised, once the scope admits it (and the file it leads to).
  std::string path(const char* key = "path") const;
  Resource& resource() const { return resources.get(args); }
};

}  // namespace webframe::plugins::fs_call
