// Whether a disk has room: what it reports of itself, and what it does when
// written to. Either alone can mislead: exfat-fuse counts room that it
// refuses to give; sshfs turns a full disk into EIO and fusefat into EPERM,
// errors that a disk with room gives for other reasons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelmo::conversion {

// How every answer for a full disk begins.
inline constexpr std::string_view kDiskFull = "the disk is full: ";

// FFmpeg writes a file in pieces of its output buffer's size.
inline constexpr std::uint64_t kFfmpegWrite = std::uint64_t{32} << 10;

// Whether the file system holding `folder` reports less room than `need`
// bytes for this process, or no free entry for a new name (fusefat counts
// its free clusters there). False where it reports no totals.
bool reports_no_room(const std::string& folder, std::uint64_t need);

// Whether an error that making a file or folder in `folder` answered means
// there is no room: ENOSPC or EDQUOT; EPERM or EIO only where the disk also
// reports less room than `need`.
bool means_no_room(int err, const std::string& folder, std::uint64_t need);

// Makes a file of kFfmpegWrite bytes that do not compress in `folder`,
// syncs and closes it, and removes it: 0 or the errno of the step that
// failed. The name goes even when making it failed: fusefat makes the file
// it refuses.
int probe_write(const std::string& folder, bool& made);

// Whether the disk holding `folder` refuses the probe for want of room.
bool refuses_the_probe(const std::string& folder);

}  // namespace pelmo::conversion
