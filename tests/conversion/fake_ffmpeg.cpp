// A stand-in for FFmpeg in tests, told by a script what to do. The script is
// the file named by FAKE_FFMPEG_SCRIPT (no variable: exit 0 at once), one
// action per line:
//
//   record PATH           write {"args":[...],"stdin_is_null":b,"sigpipe_default":b,
//                         "cwd":"..."} to PATH
//   write PATH TEXT       write TEXT to the file PATH (a relative PATH from the
//                         working folder), replacing what it held; PATH takes
//                         the escapes too (\x20 for a space)
//   output TEXT           the same for the file that the last argument names
//                         (without a leading "file:")
//   beside NAME TEXT      the same for the file NAME in the folder of that
//                         file (of a numbered pattern, "%%" read as "%")
//   link TARGET PATH      make a symbolic link at PATH to TARGET (escapes too)
//   stderr TEXT           write TEXT to standard error in one write
//   stdout TEXT           the same for standard output
//   stderr-lines N TEXT   write TEXT N times, one write each (as FFmpeg logs)
//   stderr-bytes N TEXT   write TEXT again and again until N bytes are written
//   sleep MS              pause
//   rendezvous DIR N      leave a file in DIR, then wait (up to 20 s) until
//                         DIR holds N files; exit 7 if it never does
//   exit CODE             end with that exit code
//   kill SIGNAL           end by that signal
//
// TEXT takes the escapes \n \r \t \\ and \xHH; in the TEXT of stderr and
// stdout, "$OUT" stands for the last argument as given. Without exit or kill
// the program ends with exit code 0 after the last action. A run that writes
// to standard output ("pipe:1": the app's look at an input before it
// converts) ends with exit code 0 at the first action that writes a file:
// the script's files are the conversion's.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

[[noreturn]] void bad_script(const std::string& why) {
  std::fprintf(stderr, "fake ffmpeg: %s\n", why.c_str());
  std::_Exit(99);
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x':
        if (i + 2 >= text.size()) bad_script("short \\x escape");
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default: bad_script(std::string("unknown escape \\") + c);
    }
  }
  return out;
}

// Writes all of data; a failed write ends the program as FFmpeg would.
void write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) std::_Exit(98);
    done += static_cast<std::size_t>(n);
  }
}

bool stdin_is_null() {
  struct stat in, null;
  return ::fstat(STDIN_FILENO, &in) == 0 && ::stat("/dev/null", &null) == 0 &&
         S_ISCHR(in.st_mode) && in.st_rdev == null.st_rdev;
}

bool sigpipe_default() {
  struct sigaction action;
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return sigaction(SIGPIPE, nullptr, &action) == 0 && action.sa_handler == SIG_DFL &&
         !sigismember(&mask, SIGPIPE);
}

}  // namespace

int main(int argc, char** argv) {
  const char* script_path = std::getenv("FAKE_FFMPEG_SCRIPT");
  if (!script_path) return 0;
  std::ifstream script(script_path);
  if (!script) bad_script(std::string("cannot read ") + script_path);

  const bool looks = argc > 1 && std::string_view(argv[argc - 1]) == "pipe:1";
  std::string line;
  while (std::getline(script, line)) {
    const auto space = line.find(' ');
    const std::string action = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    auto count_and_text = [&](std::size_t& count) {
      const auto gap = rest.find(' ');
      count = std::stoull(rest.substr(0, gap));
      return unescape(gap == std::string::npos ? "" : rest.substr(gap + 1));
    };
    if (action.empty()) {
      continue;
    } else if (looks && (action == "link" || action == "write" || action == "output" || action == "beside")) {
      return 0;
    } else if (action == "record") {
      nlohmann::json record{{"args", std::vector<std::string>(argv + 1, argv + argc)},
                            {"stdin_is_null", stdin_is_null()},
                            {"sigpipe_default", sigpipe_default()},
                            {"cwd", std::filesystem::current_path().string()}};
      // Whole or not at all: tests wait for the record to appear.
      const std::string partial = rest + "." + std::to_string(getpid());
      std::ofstream(partial) << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      std::filesystem::rename(partial, rest);
    } else if (action == "link") {
      const auto gap = rest.find(' ');
      std::error_code ec;
      std::filesystem::create_symlink(unescape(rest.substr(0, gap)), unescape(rest.substr(gap + 1)), ec);
      if (ec) bad_script("cannot make the link " + rest);
    } else if (action == "write" || action == "output" || action == "beside") {
      std::string path, text;
      if (action == "write") {
        const auto gap = rest.find(' ');
        path = unescape(rest.substr(0, gap));
        text = gap == std::string::npos ? "" : rest.substr(gap + 1);
      } else {
        if (argc < 2) bad_script(action + " needs an argument");
        path = argv[argc - 1];
        if (path.starts_with("file:")) path.erase(0, 5);
        text = rest;
        if (action == "beside") {
          const auto gap = rest.find(' ');
          std::string folder = path.substr(0, path.rfind('/') + 1);
          if (path.find("%04d") != std::string::npos) {
            for (auto at = folder.find("%%"); at != std::string::npos; at = folder.find("%%", at + 1)) {
              folder.erase(at, 1);
            }
          }
          path = folder + unescape(rest.substr(0, gap));
          text = gap == std::string::npos ? "" : rest.substr(gap + 1);
        }
      }
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file << unescape(text);
      if (!file.flush()) bad_script("cannot write " + path);
    } else if (action == "stderr" || action == "stdout") {
      std::string text = unescape(rest);
      const std::string last = argc > 1 ? argv[argc - 1] : "";
      for (auto at = text.find("$OUT"); at != std::string::npos; at = text.find("$OUT", at + last.size())) {
        text.replace(at, 4, last);
      }
      write_all(action == "stderr" ? STDERR_FILENO : STDOUT_FILENO, text);
    } else if (action == "stderr-lines") {
      std::size_t count;
      const std::string text = count_and_text(count);
      for (std::size_t i = 0; i < count; ++i) write_all(STDERR_FILENO, text);
    } else if (action == "stderr-bytes") {
      std::size_t total;
      const std::string text = count_and_text(total);
      if (text.empty()) bad_script("stderr-bytes needs text");
      for (std::size_t written = 0; written < total; written += text.size()) {
        write_all(STDERR_FILENO, text);
      }
    } else if (action == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(rest)));
    } else if (action == "rendezvous") {
      const auto gap = rest.find(' ');
      const std::filesystem::path dir = rest.substr(0, gap);
      const std::size_t wanted = std::stoull(rest.substr(gap + 1));
      const std::ofstream arrived(dir / std::to_string(getpid()));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      for (;;) {
        std::size_t present = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++present;
        if (present >= wanted) break;
        if (std::chrono::steady_clock::now() > deadline) return 7;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (action == "exit") {
      return std::stoi(rest);
    } else if (action == "kill") {
      signal(std::stoi(rest), SIG_DFL);
      raise(std::stoi(rest));
      return 97;
    } else {
      bad_script("unknown action " + action);
    }
  }
  return 0;
}
