/*
 * Builds the one capability for the window labelled "main", marked local, by parsing each grant in
 * the list below into a permission identifier, in list order. A grant that does not parse is
 * handed to webframe::fail with the text of the parse error.
 */
#include "pelmo/config/capability.hpp"

#include <webframe/fatal.hpp>

namespace pelmo::config {

namespace {

// In grant order.
constexpr std::string_view kMainGrants[] = {
    "core:default",
    "core:path:default",
    "core:event:default",
    "core:window:default",
    "core:app:default",
    "core:resources:default",
    "core:menu:default",
    "core:tray:default",
    "dialog:default",
    "dialog:allow-open",
    "fs:default",
    "fs:allow-read-file",
    "fs:allow-write-file",
    "fs:allow-read-dir",
    "fs:allow-create",
    "fs:allow-mkdir",
    "fs:allow-exists",
    "fs:allow-read",
    "fs:allow-write",
    "shell:default",
    "shell:allow-open",
};

}  // namespace

Capability main_capability() {
  Capability capability;
  capability.identifier = "main-capability";
  capability.description = "Capability for the main window";
  capability.local = true;
  capability.windows = {"main"};
  capability.permissions.reserve(std::size(kMainGrants));
  for (const std::string_view grant : kMainGrants) {
    IdentifierParse parsed = PermissionIdentifier::parse(std::string(grant));
    // The parse takes its text by value, so each literal is first copied into a std::string.
    if (!parsed) webframe::fail(parsed.error().text);
    capability.permissions.push_back({std::move(parsed).value(), std::nullopt});
  }
  return capability;
}

}  // namespace pelmo::config
