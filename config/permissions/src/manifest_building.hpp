// Shared steps of building the manifests: the allow-/deny- pair of each
// command, default sets, and one builder per group of manifests.
#pragma once

#include <cstddef>
#include <iterator>
#include <string_view>

#include "constant_texts.hpp"
#include "pelmo/config/manifest.hpp"

namespace pelmo::config::manifest_building {

using namespace std::string_view_literals;

using PermissionMap = OrderedMap<std::string_view, Permission>;

// "allow-" + name of every command, then "deny-" + name, where the name is
// the command with every '_' written as '-'.
template <const auto& Commands>
struct CommandPairNames {
  static constexpr void generate(auto& out) {
    for (const std::string_view command : Commands) out.text("allow-"sv, constant_texts::Kebab{command});
    for (const std::string_view command : Commands) out.text("deny-"sv, constant_texts::Kebab{command});
  }
};

inline Permission permission(std::string_view identifier, TextList allow, TextList deny) {
  Permission p;
  p.identifier = identifier;
  p.commands = {allow, deny};
  return p;
}

inline PermissionSet permission_set(std::string_view identifier, TextList members) {
  return PermissionSet{identifier, ""sv, members};
}

// Inserts the pair of each command: "allow-x" allows exactly x, "deny-x"
// denies exactly x. allow_override(i) may give a longer allow list.
template <const auto& Commands, class AllowOverride>
void insert_command_pairs(PermissionMap& permissions, AllowOverride allow_override) {
  constexpr std::size_t count = std::size(Commands);
  const auto& names = constant_texts::kTexts<CommandPairNames<Commands>>;
  for (std::size_t i = 0; i < count; ++i) {
    const TextList own(&Commands[i], 1);
    const TextList allow = allow_override(Commands[i]);
    permissions.insert(names[i], permission(names[i], allow.empty() ? own : allow, {}));
  }
  for (std::size_t i = 0; i < count; ++i) {
    permissions.insert(names[count + i], permission(names[count + i], {}, TextList(&Commands[i], 1)));
  }
}

template <const auto& Commands>
void insert_command_pairs(PermissionMap& permissions) {
  insert_command_pairs<Commands>(permissions, [](std::string_view) { return TextList{}; });
}

// A manifest that declares only the pairs of its commands and a default set.
template <const auto& Commands>
PermissionManifest command_pair_manifest(TextList default_members) {
  PermissionManifest manifest;
  manifest.default_permission = permission_set("default"sv, default_members);
  manifest.permissions.reserve(2 * std::size(Commands));
  insert_command_pairs<Commands>(manifest.permissions);
  return manifest;
}

void add_core_manifests(ManifestMap& manifests);    // "core" and the eight modules before "core:window"
void add_window_manifest(ManifestMap& manifests);   // "core:window"
void add_dialog_manifest(ManifestMap& manifests);   // "dialog"
void add_fs_manifest(ManifestMap& manifests);       // "fs"
void add_opener_manifest(ManifestMap& manifests);   // "opener"
void add_shell_manifest(ManifestMap& manifests);    // "shell"

}  // namespace pelmo::config::manifest_building
