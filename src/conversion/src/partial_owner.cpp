#include "partial_owner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <sstream>

#include "folder_fd.hpp"

namespace pelmo::conversion {

namespace {

// The first line of a small system file; empty if it cannot be read.
std::string first_line(const char* path) {
  std::string text;
  if (read_small_file(AT_FDCWD, path, text) != 0) return {};
  return text.substr(0, text.find('\n'));
}

// Field 22 of /proc/PID/stat, the start time in clock ticks since boot;
// empty if it cannot be read. The name in field 2 may hold spaces and
// parentheses: the fields are counted after its closing one.
std::string start_time(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int number = 3; number <= 22; ++number) {
    if (!(fields >> field)) return {};
  }
  return field;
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

// Whether no process with this pid and start time runs in this pid
// namespace. A process of another user counts as running (kill answers
// EPERM), and one whose start time cannot be read is not judged.
bool process_is_gone(const std::string& pid, const std::string& start) {
  if (!is_pid(pid) || start.empty()) return false;
  if (::kill(std::stoi(pid), 0) != 0 && errno == ESRCH) return true;
  const std::string now = start_time(stat_of(pid));
  return !now.empty() && now != start;
}

struct Field {
  std::string_view key;
  std::string Owner::* value;
};
constexpr std::array<Field, 6> kFields{{{"machine", &Owner::machine},
                                        {"host", &Owner::host},
                                        {"boot", &Owner::boot},
                                        {"pid-namespace", &Owner::pid_ns},
                                        {"pid", &Owner::pid},
                                        {"start", &Owner::start}}};

}  // namespace

Owner this_process() {
  Owner self;
  self.machine = first_line("/etc/machine-id");
  std::array<char, HOST_NAME_MAX + 1> host{};
  if (::gethostname(host.data(), host.size() - 1) == 0) self.host = host.data();
  self.boot = first_line("/proc/sys/kernel/random/boot_id");
  std::array<char, 64> ns{};
  if (const auto n = ::readlink("/proc/self/ns/pid", ns.data(), ns.size()); n > 0 && n < ssize_t(ns.size())) {
    self.pid_ns.assign(ns.data(), std::size_t(n));
  }
  self.pid = std::to_string(::getpid());
  // Only where /proc is this pid namespace's: its pids are the ones kill() means.
  const std::string stat = stat_of("self");
  if (stat.starts_with(self.pid + " ")) self.start = start_time(stat);
  return self;
}

std::string owner_text(const Owner& owner) {
  std::string text;
  for (const auto& field : kFields) text += std::string(field.key) + " " + owner.*field.value + "\n";
  return text;
}

Owner parse_owner(std::string_view text) {
  Owner owner;
  for (const auto& field : kFields) {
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
    // Another boot of this machine, or another machine altogether.
    return !recorded.machine.empty() && recorded.machine == self.machine && recorded.host == self.host;
  }
  // The same running kernel: its pids mean the same processes only inside one namespace.
  if (recorded.pid_ns.empty() || recorded.pid_ns != self.pid_ns || self.start.empty()) return false;
  if (recorded.pid == self.pid) return !recorded.start.empty() && recorded.start != self.start;
  return process_is_gone(recorded.pid, recorded.start);
}

void write_owner(int dir) { write_new_file(dir, std::string(kOwnerRecord), owner_text(this_process())); }

bool folder_owner_is_dead(int dir) {
  std::string text;
  if (read_small_file(dir, std::string(kOwnerRecord).c_str(), text) != 0) return false;
  return owner_is_dead(parse_owner(text), this_process());
}

}  // namespace pelmo::conversion
