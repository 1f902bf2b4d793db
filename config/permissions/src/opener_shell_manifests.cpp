// The opener plug-in (declared only: nothing registers or grants it) and the
// shell plug-in.
#include "manifest_building.hpp"

namespace pelmo::config::manifest_building {

namespace {

// Each command gets an allow-/deny- pair; for example "open_url" becomes "allow-open-url".
constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// "allow-default-urls" is not a command pair but the permission added below. Without it, resolving
// this default set would find nothing under that name.
constexpr std::string_view kOpenerDefault[] = {"allow-open-url", "allow-reveal-item-in-dir",
                                               "allow-default-urls"};
constexpr std::string_view kDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};

constexpr std::string_view kShellCommands[] = {"execute", "kill", "open", "spawn", "stdin_write"};
// The shell default allows only open. execute, spawn, kill and stdin_write need their own allow-
// grants.
constexpr std::string_view kShellDefault[] = {"allow-open"};

ScopeValue url_entry(std::string_view pattern) {
  ScopeValue::Map entry;
  entry.insert("url", ScopeValue::text(std::string(pattern)));
  return ScopeValue::map(std::move(entry));
}

}  // namespace

void add_opener_manifest(ManifestMap& manifests) {
  PermissionManifest opener = command_pair_manifest<kOpenerCommands>(kOpenerDefault);
  // The one permission beside the pairs: no command, only URL patterns.
  Permission default_urls = permission("allow-default-urls"sv, {}, {});
  std::vector<ScopeValue> urls;
  urls.reserve(std::size(kDefaultUrls));
  for (const std::string_view url : kDefaultUrls) urls.push_back(url_entry(url));
  default_urls.scope.allow = std::move(urls);
  // The key is read before the call, so it does not depend on the order in which insert's
  // arguments, one of them the moved permission, are initialized.
  const std::string_view identifier = default_urls.identifier;
  opener.permissions.insert(identifier, std::move(default_urls));
  manifests.insert("opener"sv, std::move(opener));
}

void add_shell_manifest(ManifestMap& manifests) {
  manifests.insert("shell"sv, command_pair_manifest<kShellCommands>(kShellDefault));
}

}  // namespace pelmo::config::manifest_building
