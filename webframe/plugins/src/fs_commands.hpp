// The fs plug-in's commands, one function each: fs.cpp maps their names to them.
#pragma once

#include "fs_call.hpp"

namespace webframe::plugins::fs_commands {

using fs_call::Call;

// By path (fs_path_commands.cpp).
Result<Json> exists(const Call& c);
Result<Json> stat(const Call& c);
Result<Json> lstat(const Call& c);
Result<Json> size(const Call& c);
Result<Json> read_dir(const Call& c);
Result<Json> read_file(const Call& c);
Result<Json> read_text_file(const Call& c);
Result<Json> write_file(const Call& c);
Result<Json> write_text_file(const Call& c);
Result<Json> truncate(const Call& c);
Result<Json> mkdir(const Call& c);
Result<Json> remove(const Call& c);
Result<Json> rename(const Call& c);
Result<Json> copy_file(const Call& c);
Result<Json> watch(const Call& c);
Result<Json> unwatch(const Call& c);

// Open files and line readers, by resource id (fs_open_files.cpp).
Result<Json> create(const Call& c);
Result<Json> open(const Call& c);
Result<Json> read(const Call& c);
Result<Json> write(const Call& c);
Result<Json> seek(const Call& c);
Result<Json> fstat(const Call& c);
Result<Json> ftruncate(const Call& c);
Result<Json> close(const Call& c);
Result<Json> read_text_file_lines(const Call& c);
Result<Json> read_text_file_lines_next(const Call& c);

}  // namespace webframe::plugins::fs_commands
