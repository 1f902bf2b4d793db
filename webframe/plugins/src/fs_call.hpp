// What the fs plug-in's commands share: their refusals, the readers of their
// arguments, the files they keep open by resource id, and the call with its
// scope check.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webframe/plugin.hpp"
#include "webframe/result.hpp"

namespace webframe::plugins::fs_call {

// Every refusal (an Error) is the page's fault: the call is rejected with its
// text. This one is a failed system call's, with the text of errno.
Error os_failure(const std::string& what, const std::string& path);

// The arguments' readers: each refuses a missing or mistyped value.
Result<const Json*> field(const Json& args, const char* key);
Result<std::string> text_arg(const Json& args, const char* key);
Result<std::uint64_t> number_arg(const Json& args, const char* key);
Result<std::vector<std::uint8_t>> bytes_arg(const Json& args, const char* key);
// A switch of the "options" object; `fallback` when it is absent or null.
Result<bool> option(const Json& args, const char* key, bool fallback = false);
// The call's "len", 0 when absent.
Result<std::uint64_t> length_arg(const Json& args);

// The lexical normal form of an absolute path ("." and ".." folded, repeated
// "/" merged); nothing for a relative or empty path.
std::optional<std::string> normalize_absolute(std::string_view path);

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
  Result<Resource*> get(const Json& args);

  Result<void> close(const Json& args);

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
  Result<std::string> path(const char* key = "path") const;
  Result<Resource*> resource() const { return resources.get(args); }
};

// What stat, lstat and fstat return of a file.
Json file_info(const struct stat& st);

}  // namespace webframe::plugins::fs_call
