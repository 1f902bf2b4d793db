// Running the test driver (invoke_command) from a sandbox folder.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelmo::test {

namespace fs = std::filesystem;

struct DriverRun {
  std::string out;       // standard output: the console lines
  std::string err;       // standard error: the answer line
  int exit_status = -1;  // the driver's own exit code
  bool ok = false;       // the answer
  std::string value;

  std::vector<std::string> out_lines() const;  // split at "\n", without the final empty one
};

// A fresh temporary folder holding a copy of invoke_command, removed at the end.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const fs::path& dir() const { return dir_; }
  fs::path driver() const { return dir_ / "invoke_command"; }
  fs::path ffmpeg_in_dir() const { return dir_ / PELMO_FFMPEG_NAME; }
  fs::path ffmpeg_in_binaries() const { return dir_ / "binaries" / PELMO_FFMPEG_NAME; }

  // Copies the fake FFmpeg to path (making its folder).
  void place_fake(const fs::path& path) const;
  // Writes a script for the fake and returns its path.
  fs::path script(const std::string& text) const;

  struct Options {
    std::map<std::string, std::string> env;  // added to this process's environment
    fs::path stdin_path = "/dev/null";
    enum class Stdout { File, Closed, BrokenPipe } stdout_mode = Stdout::File;
    fs::path driver;  // another copy of the driver; default: the sandbox's
    fs::path cwd;     // the driver's working folder; default: this process's
  };

  // Runs the driver: invoke_command NAME JSON.
  DriverRun run(const std::string& name, const std::string& json, const Options& options) const;
  DriverRun run(const std::string& name, const std::string& json) const {
    return run(name, json, Options{});
  }
  // The same with FAKE_FFMPEG_SCRIPT set to a script of the given text.
  DriverRun run_script(const std::string& name, const nlohmann::json& args,
                       const std::string& script_text) const;

 private:
  fs::path dir_;
};

std::string tools_dir();
std::string read_file(const fs::path& path);
// The text in single quotes for the shell.
std::string shell_quote(const std::string& text);
// What a shell command prints on standard output.
std::string capture(const std::string& command);

}  // namespace pelmo::test
