// The app as shipped, plus a page script that reports the first frame painted
// after load: it prints "painted <CLOCK_MONOTONIC ns>" on standard output.
#include <time.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "dispatch.hpp"
#include "pelmo/config/context.hpp"
#include "webframe/app.hpp"
#include "webframe/fatal.hpp"
#include "webframe/plugins/dialog.hpp"
#include "webframe/plugins/fs.hpp"
#include "webframe/plugins/shell.hpp"
#include "webframe_description.hpp"

namespace {

// Calls painted at once if the page has already loaded, otherwise on the load event. The
// requestAnimationFrame callback runs just before the next repaint, so the invoke marks the first
// frame after load.
constexpr const char* kProbeScript = R"JS(
function painted() { requestAnimationFrame(function () { invoke('startup_probe_painted', {}); }); }
if (document.readyState === 'complete') painted(); else window.addEventListener('load', painted);
)JS";

// Every other command goes to the app's normal dispatcher. The probe command prints monotonic
// nanoseconds and flushes so a reader on a pipe sees it at once, then resolves with null.
bool probe_handler(webframe::CallRecord record) {
  if (record.message.command != "startup_probe_painted") return pelmo::app::dispatch_command(std::move(record));
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::printf("painted %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
  record.answer.resolve(nullptr);
  return true;
}

}  // namespace

int main() {
  // Ignored so a closed standard-output pipe makes writes fail instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    webframe::Builder builder;
    builder.plugin(webframe::plugins::dialog());
    builder.plugin(webframe::plugins::fs());
    builder.plugin(webframe::plugins::shell());
    builder.plugin(webframe::Plugin{"startup-probe", kProbeScript, nullptr});
    builder.invoke_handler(probe_handler);
    auto context = pelmo::config::build_context_on_thread();
    // The Builder is moved into run, so all plugins and the handler must be registered first.
    const std::string error = std::move(builder).run(pelmo::app::describe_for_webframe(std::move(context)));
    webframe::fail_step("error while running webframe application", error);
  } catch (const webframe::FatalError&) {
    // A FatalError thrown by any step above ends the program with this code.
    return webframe::kFatalExitCode;
  }
}
