#include "partial_owner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "folder_fd.hpp"

namespace pelmo::conversion {

namespace {

// The first line of a small system file; empty if it cannot be read.
std::string first_line(const char* path) {
  std::string text;
  if (read_small_file(AT_FDCWD, path, text) != 0) return {};
  return text.substr(0, text.find('\n'));
}

// Field `wanted` (3 to 22) of /proc/PID/stat; empty if it cannot be read.
// The name in field 2 may hold spaces and parentheses: the fields are
// counted after its closing one.
std::string stat_field(const std::string& stat, int wanted) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = 3; number <= wanted; ++number) {
    if (!(fields >> field)) return {};
  }
  return field;
}

// The start time in clock ticks since boot, as the reader's time namespace
// shifts it.
std::string start_time(const std::string& stat) { return stat_field(stat, 22); }

// A zombie (ended, not yet waited for) or a process being torn down.
bool has_ended(const std::string& stat) {
  const std::string state = stat_field(stat, 3);
  return state == "Z" || state == "X";
}

std::string link_text(const std::string& path) {
  std::array<char, 64> text{};
  const auto n = ::readlink(path.c_str(), text.data(), text.size());
  return n > 0 && n < ssize_t(text.size()) ? std::string(text.data(), std::size_t(n)) : std::string();
}

// Seconds since 1970, or -1 for text that is none.
long long seconds(const std::string& text) {
  long long value = -1;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  return err == std::errc() && end == text.data() + text.size() && !text.empty() ? value : -1;
}

// When this boot began, in seconds since 1970 by the wall clock (btime in
// /proc/stat); -1 if unknown.
long long boot_time() {
  // Read line by line: the interrupt counts before it can make the file large.
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.starts_with("btime ")) return seconds(line.substr(6));
  }
  return -1;
}

std::string stat_of(const std::string& pid) {
  std::string text;
  return read_small_file(AT_FDCWD, ("/proc/" + pid + "/stat").c_str(), text) == 0 ? text : std::string();
}

bool is_pid(const std::string& text) {
  int value = 0;
  const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  return err == std::errc() && end == text.data() + text.size() && value > 0;
}

// Whether the process `recorded` names no longer runs in this pid
// namespace: no process has its pid, or the one that has it is a zombie or
// surely another process. A process whose state cannot be read is not
// judged.
bool process_is_gone(const Owner& recorded, const Owner& self) {
  if (!is_pid(recorded.pid) || recorded.start.empty()) return false;
  if (::kill(std::stoi(recorded.pid), 0) != 0 && errno == ESRCH) return true;
  const std::string stat = stat_of(recorded.pid);
  if (has_ended(stat)) return true;
  const std::string now = start_time(stat);
  if (now.empty()) return false;
  // Read only where this process may look (its user's processes): empty otherwise.
  const std::string now_ns = link_text("/proc/" + recorded.pid + "/ns/time");
  if (!recorded.time_ns.empty() && !now_ns.empty() && now_ns != recorded.time_ns) return true;
  // Start times read alike only within one time namespace; a record that
  // does not name its own is taken to be in that of the process now there.
  const std::string writer_ns = recorded.time_ns.empty() ? now_ns : recorded.time_ns;
  const bool comparable = self.time_ns.empty() ? recorded.time_ns.empty() : writer_ns == self.time_ns;
  return comparable && now != recorded.start;
}

// Whether a record of another boot was surely made before this boot began.
bool made_before_this_boot(const Owner& recorded) {
  const long long made = seconds(recorded.made);
  const long long booted = boot_time();
  return made >= 0 && booted > 0 && made < booted;
}

struct Field {
  std::string_view key;
  std::string Owner::* value;
};
constexpr std::array<Field, 8> kFields{{{"machine", &Owner::machine},
                                        {"host", &Owner::host},
                                        {"boot", &Owner::boot},
                                        {"pid-namespace", &Owner::pid_ns},
                                        {"pid", &Owner::pid},
                                        {"start", &Owner::start},
                                        {"time-namespace", &Owner::time_ns},
                                        {"made", &Owner::made}}};
// Records written before the last two were kept end after the first six.
constexpr std::size_t kFirstFields = 6;

}  // namespace

Owner this_process() {
  Owner self;
  self.machine = first_line("/etc/machine-id");
  std::array<char, HOST_NAME_MAX + 1> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0) self.host = host.data();
  self.boot = first_line("/proc/sys/kernel/random/boot_id");
  self.pid_ns = link_text("/proc/self/ns/pid");
  self.pid = std::to_string(::getpid());
  // Only where /proc is this pid namespace's: its pids are the ones kill() means.
  const std::string stat = stat_of("self");
  if (stat.starts_with(self.pid + " ")) {
    self.start = start_time(stat);
    self.time_ns = link_text("/proc/self/ns/time");
  }
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) == 0) self.made = std::to_string(now.tv_sec);
  return self;
}

std::string owner_text(const Owner& owner) {
  std::string text;
  for (const auto& field : kFields) text += std::string(field.key) + " " + owner.*field.value + "\n";
  return text;
}

Owner parse_owner(std::string_view text) {
  Owner owner;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (i == kFirstFields && text.empty()) return owner;
    const auto& field = kFields[i];
    const std::string head = std::string(field.key) + " ";
    const auto end = text.find('\n');
    if (end == std::string_view::npos || !text.starts_with(head)) return {};
    owner.*field.value = text.substr(head.size(), end - head.size());
    text.remove_prefix(end + 1);
  }
  return text.empty() ? owner : Owner{};
}

bool owner_is_dead(const Owner& recorded, const Owner& self) {
  if (recorded.boot.empty() || self.boot.empty()) return false;
  if (recorded.boot != self.boot) {
    // Another boot of this machine, or another machine altogether; a clone
    // of this one, with its id and host name, made its folders since.
    return !recorded.machine.empty() && recorded.machine == self.machine && recorded.host == self.host &&
           made_before_this_boot(recorded);
  }
  // The same running kernel: its pids mean the same processes only inside one namespace.
  if (recorded.pid_ns.empty() || recorded.pid_ns != self.pid_ns || self.start.empty()) return false;
  return process_is_gone(recorded, self);
}

void write_owner(int dir) { write_new_file(dir, std::string(kOwnerRecord), owner_text(this_process())); }

bool folder_owner_is_dead(int dir) {
  const UniqueFd record(
      ::openat(dir, std::string(kOwnerRecord).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (record.get() < 0 || ::fstat(record.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  std::string text;
  if (read_open_file(record.get(), text) != 0) return false;
  Owner recorded = parse_owner(text);
  // Made no earlier than the file says either: whichever clock is later.
  if (const long long written = st.st_mtim.tv_sec; written > seconds(recorded.made)) {
    recorded.made = std::to_string(written);
  }
  return owner_is_dead(recorded, this_process());
}

}  // namespace pelmo::conversion
