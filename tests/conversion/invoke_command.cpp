// Test driver: makes one command call through the app's command dispatch.
//
//   invoke_command NAME JSON
//
// Prints the command's console lines on standard output as they come, then
// the answer as one JSON line on standard error: {"ok":true,"value":...} or
// {"ok":false,"value":...}. Exits 0, or 2 for its own usage errors. Its
// resource directory is its own folder, so a copy placed anywhere with an
// FFmpeg (real or fake) beside it, or in "binaries", runs there.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "dispatch.hpp"
#include "webframe/call.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s NAME JSON\n", argc > 0 ? argv[0] : "invoke_command");
    return 2;
  }
  // As in the app: a closed reader of standard output must not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  const std::string name = argv[1];
  // Text that is not JSON reaches the command as a payload that is not an
  // object, which the argument reader reports as a missing key.
  auto payload = webframe::Json::parse(argv[2], nullptr, false);
  if (payload.is_discarded()) payload = nullptr;

  std::promise<std::pair<bool, webframe::Json>> answered;
  auto answer_future = answered.get_future();
  webframe::AnswerChannel channel([&answered](bool ok, webframe::Json value) {
    answered.set_value({ok, std::move(value)});
  });

  webframe::CallRecord record{webframe::CallMessage{name, std::move(payload), "main", {}}, channel,
                              std::nullopt};
  if (!pelmo::app::dispatch_command(std::move(record))) {
    channel.reject(webframe::Json("Command " + name + " not found"));
  }

  auto [ok, value] = answer_future.get();
  const webframe::Json line{{"ok", ok}, {"value", std::move(value)}};
  const std::string text = line.dump(-1, ' ', false, webframe::Json::error_handler_t::replace) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  // Leave without running static destructors: a reader that outlived its
  // command may still be printing on a worker thread.
  std::_Exit(0);
}
