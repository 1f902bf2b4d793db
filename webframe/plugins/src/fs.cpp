/*
 * Registers the fs plug-in: a fixed table maps command names to the functions in fs_commands, and
 * one Resources object, made per fs() call and shared with the handler lambda, keeps open
 * resources from one call to the next. Every call needs a JSON object as arguments; whatever a
 * command returns is resolved, and each error is rejected with the prefix "fs.<name>: ".
 */
#include "webframe/plugins/fs.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fs_commands.hpp"

namespace webframe::plugins {

namespace {

using fs_call::Call;
using fs_call::Resources;
namespace cmd = fs_commands;

using Command = Result<Json> (*)(const Call&);

// Every command the plug-in carries out, in byte order.
constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"close", cmd::close},
    {"copy_file", cmd::copy_file},
    {"create", cmd::create},
    {"exists", cmd::exists},
    {"fstat", cmd::fstat},
    {"ftruncate", cmd::ftruncate},
    {"lstat", cmd::lstat},
    {"mkdir", cmd::mkdir},
    {"open", cmd::open},
    {"read", cmd::read},
    {"read_dir", cmd::read_dir},
    {"read_file", cmd::read_file},
    {"read_text_file", cmd::read_text_file},
    {"read_text_file_lines", cmd::read_text_file_lines},
    {"read_text_file_lines_next", cmd::read_text_file_lines_next},
    {"remove", cmd::remove},
    {"rename", cmd::rename},
    {"seek", cmd::seek},
    {"size", cmd::size},
    {"stat", cmd::stat},
    {"truncate", cmd::truncate},
    {"unwatch", cmd::unwatch},
    {"watch", cmd::watch},
    {"write", cmd::write},
    {"write_file", cmd::write_file},
    {"write_text_file", cmd::write_text_file},
};

// A linear scan of the table; nullptr means the name is unknown.
Command command_named(std::string_view name) {
  for (const auto& [key, command] : kCommands) {
    if (key == name) return command;
  }
  return nullptr;
}

// Answers the call and takes it, or leaves an unknown command to the framework.
bool handle(Resources& resources, std::string_view name, CallRecord& record, PluginHost& host) {
  const Json* args = std::get_if<Json>(&record.message.payload);
  const Command command = command_named(name);
  // This default stays when the payload is not a JSON object, so such a call is rejected and taken
  // even when its command name is unknown.
  Result<Json> answer = Error{"the arguments must be an object"};
  if (args && args->is_object()) {
    if (command == nullptr) return false;
    answer = command(Call{*args, record, host, resources});
  }
  if (!answer) {
    record.answer.reject("fs." + std::string(name) + ": " + answer.error().text);
  } else {
    record.answer.resolve(std::move(answer).value());
  }
  return true;
}

}  // namespace

Plugin fs() {
  // Every copy of the Plugin's handler shares this one resource table.
  auto resources = std::make_shared<Resources>();
  return Plugin{"fs", "", [resources](std::string_view command, CallRecord record, PluginHost& host) {
                  return handle(*resources, command, record, host);
                }};
}

}  // namespace webframe::plugins
