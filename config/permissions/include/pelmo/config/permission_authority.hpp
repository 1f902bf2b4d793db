// Decides, for every "plugin:" call from the page, whether the calling window
// may make it.
#pragma once

#include <string_view>
#include <vector>

#include <webframe/call.hpp>

#include "pelmo/config/manifest.hpp"
#include "pelmo/config/resolved_tables.hpp"

namespace pelmo::config {

// Read-only once made, so concurrent checks need no lock.
class PermissionAuthority {
 public:
  PermissionAuthority(ManifestMap manifests, ResolvedPermissionTables tables);

  // Denied when the command is a denied one; granted when an allowed entry
  // matches the calling page's kind and the web view's or the window's label;
  // not allowed otherwise. Pages from remote origins are never granted: the
  // check does not see their address. Never throws.
  webframe::PermissionVerdict check(std::string_view command, std::string_view window_label,
                        std::string_view webview_label, bool local) const noexcept;

  // The manifest's global scope (the file-system plug-in reads "fs"); null if none.
  const ResolvedScope* global_scope(std::string_view manifest_key) const;

  const ManifestMap& manifests() const noexcept { return manifests_; }
  const ResolvedPermissionTables& tables() const noexcept { return tables_; }

 private:
  ManifestMap manifests_;
  ResolvedPermissionTables tables_;
};

}  // namespace pelmo::config
