// The parts of the application context that inspect_context prints: each
// section builds its part and answers its JSON; main() collects them under
// their names into one object.
#pragma once

#include <string_view>

#include <webframe/call.hpp>

namespace inspect {

struct Section {
  std::string_view name;
  webframe::Json (*build)();
};

webframe::Json capability_section();
webframe::Json manifests_section();
webframe::Json resolved_tables_section();
// Configuration, package information, window icon and embedded files.
webframe::Json context_section();

// `check COMMAND WINDOW [WEBVIEW] [local|remote]`: the permission check's answer.
webframe::Json permission_check(std::string_view command, std::string_view window,
                                std::string_view webview, bool local);

}  // namespace inspect
