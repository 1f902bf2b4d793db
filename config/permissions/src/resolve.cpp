/*
 * Flattens one capability and the manifest map into the command and scope tables that
 * PermissionAuthority::check reads. Resolver::run filters by platform and locality and compiles
 * the window and web-view patterns once. It then walks each granted identifier: reach finds the
 * manifest entry, expand descends through permission sets depth first while path_ catches cycles,
 * and add records each allowed or denied command as a Grant with an optional scope id. Permissions
 * that carry only a scope are merged into a per-manifest global scope instead. table then groups
 * grants by command key, and every broken reference, cycle, remote capability or bad pattern ends
 * in webframe::fail.
 */
#include <algorithm>

#include <webframe/fatal.hpp>

#include "pelmo/config/resolved_tables.hpp"

namespace pelmo::config {

namespace {

constexpr std::string_view kCorePrefix = "core:";
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kThisPlatform = "linux";

std::string in_quotes(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.append(1, '"').append(text).append(1, '"');
  return quoted;
}

// One command reached through one grant.
struct Grant {
  // The views point into the manifest map and the capability, which outlive the Resolver; keys are
  // only built as strings in table().
  std::string_view plugin;   // manifest key without "core:"
  std::string_view command;
  std::optional<std::uint64_t> scope_id;
};

// Compares the keys the two grants stand under ("plugin:" + plugin + "|" +
// command) byte by byte, without making them.
bool key_less(const Grant& a, const Grant& b) {
  // Yields the key's byte at index i, '|' at the boundary and -1 past the end. So "fs|read" sorts
  // before "fs|read_file": at index 7 one side gives -1 and the other gives '_'.
  auto at = [](const Grant& g, std::size_t i) -> int {
    if (i < g.plugin.size()) return static_cast<unsigned char>(g.plugin[i]);
    if (i == g.plugin.size()) return '|';
    i -= g.plugin.size() + 1;
    return i < g.command.size() ? static_cast<unsigned char>(g.command[i]) : -1;
  };
  for (std::size_t i = 0;; ++i) {
    const int x = at(a, i);
    const int y = at(b, i);
    if (x != y) return x < y;
    // Both keys ended at the same index, so they are equal and neither is less, as stable_sort's
    // strict ordering needs.
    if (x < 0) return false;
  }
}

bool same_key(const Grant& a, const Grant& b) { return a.plugin == b.plugin && a.command == b.command; }

void append(std::vector<ScopeValue>& to, const std::optional<std::vector<ScopeValue>>& from) {
  // An absent list adds nothing, and so does a present but empty one.
  if (from) to.insert(to.end(), from->begin(), from->end());
}

class Resolver {
 public:
  Resolver(const Capability& capability, const ManifestMap& manifests)
      : capability_(capability), manifests_(manifests) {}

  ResolvedPermissionTables run() {
    ResolvedPermissionTables tables;
    // On another platform the tables stay empty, so check answers NotAllowed for every command.
    if (!applies_here()) return tables;
    // A remote capability is fatal even when it is also marked local.
    if (capability_.remote) {
      webframe::fail("capability " + in_quotes(capability_.identifier) +
                     " names remote origins; only the app's own pages can be granted permissions");
    }
    if (!capability_.local) return tables;
    // Compiled once here and copied into every resolved entry by table().
    windows_ = compile(capability_.windows, "window");
    webviews_ = compile(capability_.webviews, "web view");

    allowed_.reserve(256);  // room for the app's 194 grants without regrowing
    for (const CapabilityPermission& grant : capability_.permissions) {
      // Lets add merge this capability entry's own scope into every permission reached through it,
      // however deep the set nesting goes.
      entry_ = &grant;
      const PermissionIdentifier& id = grant.identifier;
      // Index 0 means the identifier has no colon and so no manifest key; it is refused here
      // instead of being looked up.
      if (id.separator() == 0) {
        webframe::fail("capability " + in_quotes(capability_.identifier) + " grants " +
                       in_quotes(id.text()) + ", which names no manifest");
      }
      reach(id.manifest_key(), id.name(), id.text());
    }

    tables.allowed_commands = table(allowed_);
    tables.denied_commands = table(denied_);
    tables.command_scopes = std::move(command_scopes_);
    tables.global_scopes = std::move(global_scopes_);
    tables.app_command_check = false;
    return tables;
  }

 private:
  bool applies_here() const {
    // No platform list means every platform; otherwise "linux" must appear in it.
    if (!capability_.platforms) return true;
    return std::find(capability_.platforms->begin(), capability_.platforms->end(), kThisPlatform) !=
           capability_.platforms->end();
  }

  LabelPatterns compile(const std::vector<std::string_view>& texts, std::string_view what) {
    std::vector<LabelPattern> patterns;
    patterns.reserve(texts.size());
    for (const std::string_view text : texts) {
      auto compiled = LabelPattern::parse(text);
      if (!compiled) {
        // fail_step carries the pattern parser's own error text along with this message.
        webframe::fail_step("capability " + in_quotes(capability_.identifier) + ": the " +
                                std::string(what) + " pattern " + in_quotes(text) + " does not compile",
                            compiled.error().text);
      }
      patterns.push_back(std::move(*compiled));
    }
    return LabelPatterns(std::move(patterns));
  }

  // The permission, set or default set `name` of manifest `key`, and everything it reaches.
  void reach(std::string_view key, std::string_view name, std::string_view written) {
    const auto manifest = manifests_.find(key);
    if (manifest == manifests_.end()) {
      webframe::fail(in_quotes(written) + " names the manifest " + in_quotes(key) + ", which does not exist");
    }
    const PermissionManifest& m = manifest->second;
    // "default" is tested first, so a permission or set actually named "default" is never reached
    // by name.
    if (name == "default") {
      if (!m.default_permission) {
        webframe::fail(in_quotes(written) + " names the default set of " + in_quotes(key) + ", which has none");
      }
      // manifest->first is passed on rather than `key`, so the views later stored in grants point
      // at the map's own key.
      expand(manifest->first, *m.default_permission);
    } else if (const Permission* permission = m.permissions.get(name)) {
      add(manifest->first, *permission);
    } else if (const PermissionSet* set = m.permission_sets.get(name)) {
      expand(manifest->first, *set);
    } else {
      webframe::fail(in_quotes(written) + " names no permission or set of " + in_quotes(key));
    }
  }

  // Members in their order, depth first. A member whose text before its last
  // colon is a manifest key is looked up there, any other in the set's own manifest.
  void expand(std::string_view key, const PermissionSet& set) {
    // path_ holds only the sets on the current descent. A set reached along two branches is
    // expanded twice and its grants appear twice, but a set that includes itself, directly or
    // through others, is fatal.
    if (std::ranges::find(path_, &set) != path_.end()) {
      webframe::fail("the permission set " + in_quotes(set.identifier) + " of " + in_quotes(key) +
                     " includes itself");
    }
    path_.push_back(&set);
    for (const std::string_view member : set.permissions) {
      const std::size_t colon = member.rfind(':');
      // "fs:allow-read" is looked up in manifest "fs" if that exists; "allow-read", or a prefix
      // that names no manifest, is looked up in the set's own manifest `key`.
      if (colon != std::string_view::npos && manifests_.contains(member.substr(0, colon))) {
        reach(member.substr(0, colon), member.substr(colon + 1), member);
      } else {
        reach(key, member, member);
      }
    }
    path_.pop_back();
  }

  void add(std::string_view key, const Permission& permission) {
    const std::optional<ScopeLists>& own = entry_->scope;
    const auto& allow = permission.commands.allow;
    const auto& deny = permission.commands.deny;
    // A permission with neither list carries only a scope, which is merged per manifest and not
    // tied to any command.
    if (allow.empty() && deny.empty()) {
      // Scope only: it counts for the whole plug-in, also when it is empty.
      ResolvedScope& global = global_scopes_.find_or_insert(std::string(key), [] { return ResolvedScope{}; });
      append(global.allow, permission.scope.allow);
      append(global.deny, permission.scope.deny);
      if (own) {
        append(global.allow, own->allow);
        append(global.deny, own->deny);
      }
      return;
    }
    std::optional<std::uint64_t> scope_id;
    // A scope entry is made when any list is present, even an empty one; otherwise scope_id stays
    // empty and the grants carry none.
    if (permission.scope.allow || permission.scope.deny || (own && (own->allow || own->deny))) {
      ResolvedScope scope;
      append(scope.allow, permission.scope.allow);
      append(scope.deny, permission.scope.deny);
      if (own) {
        append(scope.allow, own->allow);
        append(scope.deny, own->deny);
      }
      // Ids run 1, 2, 3 in insertion order, because nothing is ever removed from command_scopes_.
      scope_id = command_scopes_.size() + 1;
      command_scopes_.insert(*scope_id, std::move(scope));
    }
    // "core:window" becomes "window", so a command of it is keyed "plugin:window|close", while
    // other manifest keys are kept as written.
    const std::string_view plugin = key.starts_with(kCorePrefix) ? key.substr(kCorePrefix.size()) : key;
    for (const std::string_view command : allow) allowed_.push_back({plugin, command, scope_id});
    // Allowed and denied grants of the same permission share one scope id.
    for (const std::string_view command : deny) denied_.push_back({plugin, command, scope_id});
  }

  // One key per command, its entries in the order they were reached.
  CommandTable table(std::vector<Grant>& grants) const {
    // The stable sort keeps reach order among equal keys, which is the order check walks the
    // entries in.
    std::ranges::stable_sort(grants, key_less);
    CommandTable commands;
    std::size_t keys = 0;
    // The bool adds 0 or 1, counting distinct keys so the table is reserved once.
    for (std::size_t i = 0; i < grants.size(); ++i) keys += i == 0 || !same_key(grants[i - 1], grants[i]);
    commands.reserve(keys);
    for (std::size_t first = 0; first < grants.size();) {
      std::size_t last = first + 1;
      while (last < grants.size() && same_key(grants[first], grants[last])) ++last;
      const Grant& g = grants[first];
      std::string key;
      key.reserve(kPluginPrefix.size() + g.plugin.size() + 1 + g.command.size());
      key.append(kPluginPrefix).append(g.plugin).append(1, '|').append(g.command);
      std::vector<ResolvedCommand> entries;
      entries.reserve(last - first);
      for (std::size_t i = first; i < last; ++i) {
        // Each entry gets copies of the capability's patterns and the Local context, the only
        // context check accepts.
        entries.push_back({grants[i].scope_id, windows_, webviews_, ExecutionContext::Local});
      }
      commands.insert(std::move(key), std::move(entries));
      first = last;
    }
    return commands;
  }

  const Capability& capability_;
  const ManifestMap& manifests_;
  const CapabilityPermission* entry_ = nullptr;
  std::vector<const PermissionSet*> path_;
  LabelPatterns windows_;
  LabelPatterns webviews_;
  std::vector<Grant> allowed_;
  std::vector<Grant> denied_;
  OrderedMap<std::uint64_t, ResolvedScope> command_scopes_;
  OrderedMap<std::string, ResolvedScope> global_scopes_;
};

}  // namespace

ResolvedPermissionTables resolve_permission_tables(const Capability& capability,
                                                   const ManifestMap& manifests) {
  return Resolver(capability, manifests).run();
}

}  // namespace pelmo::config
