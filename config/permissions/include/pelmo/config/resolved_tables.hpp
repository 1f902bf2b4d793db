// The capability applied to the manifests: for every plug-in command that may
// be called, who may call it. Keys are plug-in command identifiers:
// "plugin:" + plug-in name ("window" for "core:window") + "|" + command.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <webframe/glob.hpp>

#include "pelmo/config/capability.hpp"
#include "pelmo/config/manifest.hpp"
#include "pelmo/config/ordered_map.hpp"
#include "pelmo/config/scope_value.hpp"

namespace pelmo::config {

// A glob pattern over a window or web-view label, matched against the whole
// label (webframe/glob.hpp gives its meaning).
using LabelPattern = webframe::Glob;

// The compiled patterns of one capability, shared by every entry it grants.
class LabelPatterns {
 public:
  LabelPatterns() = default;
  explicit LabelPatterns(std::vector<LabelPattern> patterns);

  std::span<const LabelPattern> list() const noexcept;
  bool any_matches(std::string_view label) const noexcept;

 private:
  std::shared_ptr<const std::vector<LabelPattern>> patterns_;
};

enum class ExecutionContext { Local, Remote };

// One grant of one command.
struct ResolvedCommand {
  std::optional<std::uint64_t> scope_id;  // a key of the command scopes
  LabelPatterns window_patterns;
  LabelPatterns webview_patterns;
  ExecutionContext context = ExecutionContext::Local;
};

struct ResolvedScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

using CommandTable = OrderedMap<std::string, std::vector<ResolvedCommand>>;

struct ResolvedPermissionTables {
  CommandTable allowed_commands;
  CommandTable denied_commands;
  OrderedMap<std::uint64_t, ResolvedScope> command_scopes;
  OrderedMap<std::string, ResolvedScope> global_scopes;  // by manifest key
  // Whether the app's own (non-plug-in) commands are looked up too.
  bool app_command_check = false;
};

// Walks the capability's grants in order, expands sets depth first and keeps
// one entry per way a command is reached. A grant that names nothing in the
// manifests, a set that contains itself, a malformed label pattern or remote
// settings end the build through webframe::fail.
ResolvedPermissionTables resolve_permission_tables(const Capability& capability,
                                                   const ManifestMap& manifests);

}  // namespace pelmo::config
