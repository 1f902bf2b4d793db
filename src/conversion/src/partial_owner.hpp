// Who made a hidden partial folder, written into it right after it is made,
// so that a later conversion into the same folder can tell a folder whose
// maker is surely dead from one still in use: through another mount of the
// same folder, on a file system without locks, or from another machine on a
// shared disk, where a lock tells nothing.
#pragma once

#include <string>
#include <string_view>

namespace pelmo::conversion {

// The record's name inside the partial folder. No output is named so:
// every output name ends in an extension.
inline constexpr std::string_view kOwnerRecord = ".pelmotravine-owner";

// A process as it is told from any other on any machine. An empty field is
// one that could not be read: it matches nothing.
struct Owner {
  std::string machine;  // /etc/machine-id
  std::string host;     // the host name: machines cloned from one image share a machine id
  std::string boot;     // /proc/sys/kernel/random/boot_id
  std::string pid_ns;   // the pid namespace, as /proc/self/ns/pid names it
  std::string pid;
  std::string start;    // the process's start time, /proc/PID/stat field 22, as its time namespace reads it
  std::string time_ns;  // that time namespace, as /proc/self/ns/time names it; empty where the kernel has none
  std::string made;     // when the record was written: seconds since 1970 by the wall clock
};

// This process.
Owner this_process();

// The record's text, and the owner a text names (all fields empty for text
// that is no record). A record written before the time namespace and the
// time made were kept parses with those two empty.
std::string owner_text(const Owner& owner);
Owner parse_owner(std::string_view text);

// Whether the process that wrote `recorded` is surely gone, as `self` sees
// it: on this machine in this boot and pid namespace, no process has its
// pid, a zombie has, or one that is surely another process has (another
// start time read in the same time namespace, or another time namespace:
// a process keeps its own for life); or it was made on this machine before
// this boot began, by the wall clock (a clone of this machine, with its id
// and host name, has another boot id but made its folders since). A record
// of another machine, another pid namespace, or with a field missing that
// the judgement needs is never judged dead.
bool owner_is_dead(const Owner& recorded, const Owner& self);

// Writes the record of this process into the folder open as `dir`; where
// it cannot be written whole (a full disk), nothing of it stays.
void write_owner(int dir);
// Whether the folder open as `dir` names an owner that is surely gone, in a
// record that is a file of this process's effective user. The record is
// taken as made no earlier than its file's modification time says.
bool folder_owner_is_dead(int dir);

}  // namespace pelmo::conversion
