#include "pelmo/config/permission_authority.hpp"

namespace pelmo::config {

PermissionAuthority::PermissionAuthority(ManifestMap manifests, ResolvedPermissionTables tables)
    : manifests_(std::move(manifests)), tables_(std::move(tables)) {}

webframe::PermissionVerdict PermissionAuthority::check(std::string_view command, std::string_view window_label,
                                                       std::string_view webview_label, bool local) const noexcept {
  using Outcome = webframe::PermissionVerdict::Outcome;
  try {
    if (tables_.denied_commands.contains(command)) return {Outcome::Denied, {}};
    const std::vector<ResolvedCommand>* entries = tables_.allowed_commands.get(command);
    // The check sees only whether the page is the app's own, not a remote
    // page's address, so no remote page is granted anything.
    if (entries == nullptr || !local) return {Outcome::NotAllowed, {}};
    webframe::PermissionVerdict granted{Outcome::Granted, {}};
    for (const ResolvedCommand& entry : *entries) {
      if (entry.context != ExecutionContext::Local) continue;
      if (entry.webview_patterns.any_matches(webview_label) ||
          entry.window_patterns.any_matches(window_label)) {
        if (granted.entries.empty()) granted.entries.reserve(entries->size());
        granted.entries.push_back({entry.scope_id});
      }
    }
    if (granted.entries.empty()) return {Outcome::NotAllowed, {}};
    return granted;
  } catch (...) {
    // Only an allocation failure can land here: refuse rather than grant.
    return {Outcome::NotAllowed, {}};
  }
}

const ResolvedScope* PermissionAuthority::global_scope(std::string_view manifest_key) const {
  return tables_.global_scopes.get(manifest_key);
}

}  // namespace pelmo::config
