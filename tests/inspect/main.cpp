// inspect_context            prints the application context built so far as JSON
// inspect_context check COMMAND WINDOW [WEBVIEW] [local|remote]
//                            prints the permission check's answer for that call
#include <cstdio>
#include <exception>
#include <iostream>
#include <string_view>

#include <webframe/fatal.hpp>

#include "sections.hpp"

namespace {

constexpr inspect::Section kSections[] = {
    {"capability", inspect::capability_section},
    {"manifests", inspect::manifests_section},
    {"resolved_tables", inspect::resolved_tables_section},
    {"context", inspect::context_section},
};

int usage() {
  std::cerr << "usage: inspect_context\n"
               "       inspect_context check COMMAND WINDOW [WEBVIEW] [local|remote]\n";
  return 2;
}

int run(int argc, char** argv) {
  if (argc == 1) {
    webframe::Json out = webframe::Json::object();
    for (const inspect::Section& section : kSections) out[std::string(section.name)] = section.build();
    std::cout << out.dump(2) << '\n';
    return 0;
  }
  if (std::string_view(argv[1]) != "check" || argc < 4 || argc > 6) return usage();
  const std::string_view webview = argc > 4 ? argv[4] : "";
  bool local = true;
  if (argc > 5) {
    const std::string_view kind = argv[5];
    if (kind != "local" && kind != "remote") return usage();
    local = kind == "local";
  }
  std::cout << inspect::permission_check(argv[2], argv[3], webview, local).dump(2) << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const webframe::FatalError&) {
    return webframe::kFatalExitCode;  // the report is on standard error already
  } catch (const std::exception& e) {
    std::cerr << "inspect_context: " << e.what() << '\n';
    return 1;
  }
}
