/*
 * Builds the framework application and runs it on the calling thread. End signals are held first,
 * then the plug-ins and the command handler are registered on a builder, the configuration context
 * is built, and its description is handed to webframe::run.
 */
#include "start.hpp"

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

namespace pelmo::app {

void start_application() { start_application(dispatch_command); }

void start_application(webframe::CommandHandler handler) {
  // Before the context's thread or any other exists.
  webframe::hold_end_signals();
  webframe::Builder builder;
  builder.plugin(webframe::plugins::dialog());
  builder.plugin(webframe::plugins::fs());
  builder.plugin(webframe::plugins::shell());
  builder.invoke_handler(std::move(handler));
  config::ApplicationContext context = config::build_context_on_thread();
  // run returns only with an error text, which fail_step turns into the fatal report.
  const std::string error = webframe::run(std::move(builder), describe_for_webframe(std::move(context)));
  webframe::fail_step("error while running webframe application", error);
}

}  // namespace pelmo::app
