/*
 * Test helpers that run the invoke_command driver as a separate process inside a temporary folder.
 * A Sandbox creates the folder, copies the driver into it, and can add a fake FFmpeg and numbered
 * script files. run starts the driver with the command name and the JSON text as its two
 * arguments. It waits for the driver to exit, then reads its exit status, its standard output and
 * its standard error. Standard error is expected to hold a JSON object with "ok" and "value"; when
 * it does, those fields are copied into the DriverRun result.
 */
#include "driver.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

// Declared here because posix_spawn is given an environment built from a copy of this process's
// own.
extern char** environ;

namespace pelmo::test {

// PELMO_TEST_TOOLS_DIR has to be defined when this file is compiled. It names the folder holding
// invoke_command and fake_ffmpeg.
std::string tools_dir() { return PELMO_TEST_TOOLS_DIR; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each quote ends the quoted run, adds an escaped quote, and starts a new run. For example, it's
// becomes 'it'\''s', which any POSIX shell reads back as the original text.
std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// pclose is the deleter, so the pipe is closed even if reading stops early. If popen fails the
// pointer is null, the loop never runs, and the result is an empty string.
std::string capture(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string text;
  char buf[4096];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) text += buf;
  return text;
}

// Splits on '\n' only. A final newline does not produce an empty last line, but blank lines in the
// middle are kept: "a\n\nb\n" gives "a", "", "b". Empty output gives no lines.
std::vector<std::string> DriverRun::out_lines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    auto lf = out.find('\n', start);
    if (lf == std::string::npos) lf = out.size();
    lines.push_back(out.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// mkdtemp replaces the XXXXXX in place, which is why templ is a mutable string. Each sandbox
// therefore gets a folder of its own.
Sandbox::Sandbox() {
  std::string templ = (fs::temp_directory_path() / "pelmo-conv-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  // The copy fails, and the constructor throws, if the target already exists. That cannot happen
  // in a folder that was just created.
  fs::copy_file(fs::path(tools_dir()) / "invoke_command", driver());
}

// Only the error_code overloads are used, so clean-up reports nothing and never throws from the
// destructor.
Sandbox::~Sandbox() {
  std::error_code ec;
  // Folders made read-only by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(dir_, ec); !ec && it != fs::end(it); it.increment(ec)) {
    // Adding owner permissions to every folder lets remove_all list and delete the contents of
    // folders that a test made read-only.
    if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir_, ec);
}

// overwrite_existing lets a test place a fresh fake over one it placed before at the same path.
void Sandbox::place_fake(const fs::path& path) const {
  fs::create_directories(path.parent_path());
  fs::copy_file(fs::path(tools_dir()) / "fake_ffmpeg", path, fs::copy_options::overwrite_existing);
}

fs::path Sandbox::script(const std::string& text) const {
  // The counter is static and shared by every Sandbox in the process, so two scripts written
  // during one run never get the same name.
  static int counter = 0;
  const fs::path path = dir_ / ("script-" + std::to_string(++counter) + ".txt");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

DriverRun Sandbox::run(const std::string& name, const std::string& json,
                       const Options& options) const {
  const auto& env = options.env;
  const fs::path out_path = dir_ / "driver.out";
  const fs::path err_path = dir_ / "driver.err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input always comes from options.stdin_path. If that file cannot be opened,
  // posix_spawn fails and run throws.
  posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
  int broken[2] = {-1, -1};
  switch (options.stdout_mode) {
    case Options::Stdout::File:
      posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case Options::Stdout::Closed:
      posix_spawn_file_actions_addclose(&actions, 1);
      break;
    // The read end is closed before the spawn, so anything the driver writes to standard output
    // goes into a pipe with no reader.
    case Options::Stdout::BrokenPipe:
      // A pipe whose reading end is already closed.
      if (pipe2(broken, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      close(broken[0]);
      posix_spawn_file_actions_adddup2(&actions, broken[1], 1);
      break;
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn_file_actions_addchdir_np is a GNU extension. An empty cwd keeps the driver in this
  // process's working folder.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  std::vector<std::string> env_text;
  // Inherited entries whose name is overridden in options.env are dropped, and the overrides are
  // appended after them, so each name appears once. The name is the text before the first '='.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) env_text.push_back(entry);
  }
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::string program = options.driver.empty() ? driver().string() : options.driver.string();
  std::vector<char*> argv{program.data(), const_cast<char*>(name.c_str()),
                          const_cast<char*>(json.c_str()), nullptr};
  pid_t pid;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end is closed once the child holds its own. Otherwise this
  // process would keep the pipe open.
  if (broken[1] >= 0) close(broken[1]);
  if (rc != 0) throw std::runtime_error("cannot start invoke_command");
  int status = 0;
  waitpid(pid, &status, 0);

  DriverRun run;
  // A driver killed by a signal reports 128 plus the signal number, as shells do: SIGKILL (9)
  // gives 137.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // For the Closed and BrokenPipe modes nothing is written to driver.out, so out is left empty.
  if (options.stdout_mode == Options::Stdout::File) run.out = read_file(out_path);
  run.err = read_file(err_path);
  // Parsing without exceptions gives a discarded value on bad JSON. That value is not an object,
  // so ok and value keep their defaults.
  const auto answer = nlohmann::json::parse(run.err, nullptr, false);
  if (answer.is_object() && answer.contains("ok") && answer.contains("value")) {
    run.ok = answer["ok"].get<bool>();
    run.value = answer["value"].get<std::string>();
  }
  return run;
}

// Points FAKE_FFMPEG_SCRIPT at a newly written script file and uses default options for everything
// else.
DriverRun Sandbox::run_script(const std::string& name, const nlohmann::json& args,
                              const std::string& script_text) const {
  Options options;
  options.env["FAKE_FFMPEG_SCRIPT"] = script(script_text).string();
  return run(name, args.dump(), options);
}

}  // namespace pelmo::test
