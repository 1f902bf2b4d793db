// The file-system plug-in: command pairs, grouped access permissions, three
// path-scope permissions per directory name, six sets per directory name and
// the default set.
#include <array>
#include <vector>

#include "manifest_building.hpp"

namespace pelmo::config::manifest_building {

namespace {

using constant_texts::kTexts;
using constant_texts::Upper;

constexpr std::string_view kFsCommands[] = {
    "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
    "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
    "remove", "rename", "seek", "size", "stat", "truncate", "unwatch", "watch", "write",
    "write_file", "write_text_file",
};

// The two allow permissions that allow more than their own command; their
// deny twins deny only their own.
constexpr std::string_view kReadTextFileLinesAllows[] = {"read_text_file_lines",
                                                         "read_text_file_lines_next"};
constexpr std::string_view kWriteFileAllows[] = {"write_file", "open", "write"};

TextList wider_allow_list(std::string_view command) {
  if (command == "read_text_file_lines") return kReadTextFileLinesAllows;
  if (command == "write_file") return kWriteFileAllows;
  return {};
}

// Grouped access permissions. The "scope-app-*" entries stand in the allow
// lists as they are declared: as command names, not expanded.
constexpr std::string_view kCreateAppSpecificDirs[] = {"mkdir", "scope-app-index"};
constexpr std::string_view kReadAll[] = {
    "read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch",
};
constexpr std::string_view kReadAppSpecificDirsRecursive[] = {
    "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
    "exists", "scope-app-recursive",
};
constexpr std::string_view kReadDirs[] = {"read_dir", "stat", "lstat", "fstat", "exists"};
constexpr std::string_view kReadFiles[] = {
    "read_file", "read", "open", "read_text_file", "read_text_file_lines",
    "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists",
};
constexpr std::string_view kReadMeta[] = {"read_dir", "stat", "lstat", "fstat", "exists", "size"};
constexpr std::string_view kWriteAll[] = {"mkdir", "create", "copy_file", "remove", "rename",
                                          "truncate", "ftruncate", "write", "write_file",
                                          "write_text_file"};
constexpr std::string_view kWriteFiles[] = {"create", "copy_file", "remove", "rename", "truncate",
                                            "ftruncate", "write", "write_file", "write_text_file"};

struct GroupedPermission {
  std::string_view identifier;
  TextList allow;
};
constexpr GroupedPermission kGroupedPermissions[] = {
    {"create-app-specific-dirs", kCreateAppSpecificDirs},
    {"read-all", kReadAll},
    {"read-app-specific-dirs-recursive", kReadAppSpecificDirsRecursive},
    {"read-dirs", kReadDirs},
    {"read-files", kReadFiles},
    {"read-meta", kReadMeta},
    {"write-all", kWriteAll},
    {"write-files", kWriteFiles},
};

// Permissions that allow and deny nothing and carry no scope.
constexpr std::string_view kEmptyPermissions[] = {"deny-webview-data-linux",
                                                  "deny-webview-data-windows", "scope"};

// The directory names, in the order their sets sort. Each but "app" stands for
// the base directory "$" + its name in upper case; "app" stands for the app's
// five own directories, in this order.
constexpr std::string_view kDirectories[] = {
    "app", "appcache", "appconfig", "appdata", "applocaldata", "applog", "audio", "cache",
    "config", "data", "desktop", "document", "download", "exe", "font", "home", "localdata",
    "log", "picture", "public", "resource", "runtime", "temp", "template", "video",
};
constexpr std::size_t kDirectoryCount = std::size(kDirectories);
constexpr std::string_view kAppDirectories[] = {"appconfig", "appdata", "applocaldata", "appcache",
                                                "applog"};

// The three path-scope permissions of a directory: the directory itself, with
// its direct entries, and with everything below it.
enum Shape : std::size_t { kIndex, kPlain, kRecursive, kShapes };

// "scope-" + d + "-index", "scope-" + d, "scope-" + d + "-recursive" per directory.
struct ScopeNames {
  static constexpr void generate(auto& out) {
    for (const std::string_view d : kDirectories) {
      out.text("scope-"sv, d, "-index"sv);
      out.text("scope-"sv, d);
      out.text("scope-"sv, d, "-recursive"sv);
    }
  }
};
constexpr std::string_view scope_name(std::size_t directory, Shape shape) {
  return kTexts<ScopeNames>[kShapes * directory + shape];
}

// V, V + "/*", V + "/**" per directory, V being "$" + the name in upper case
// (generated for "app" too, which uses its five directories' instead).
struct PathPatterns {
  static constexpr void generate(auto& out) {
    for (const std::string_view d : kDirectories) {
      out.text("$"sv, Upper{d});
      out.text("$"sv, Upper{d}, "/*"sv);
      out.text("$"sv, Upper{d}, "/**"sv);
    }
  }
};

// The six sets of a directory: an access permission paired with a path scope.
struct SetRule {
  std::string_view suffix;
  std::string_view access;
  Shape scope;
};
constexpr SetRule kSetRules[] = {
    {"-meta", "read-meta", kIndex},   {"-meta-recursive", "read-meta", kRecursive},
    {"-read", "read-all", kPlain},    {"-read-recursive", "read-all", kRecursive},
    {"-write", "write-all", kPlain},  {"-write-recursive", "write-all", kRecursive},
};
constexpr std::size_t kSetsPerDirectory = std::size(kSetRules);

struct SetNames {
  static constexpr void generate(auto& out) {
    for (const std::string_view d : kDirectories) {
      for (const SetRule& rule : kSetRules) out.text("allow-"sv, d, rule.suffix);
    }
  }
};

constexpr auto kDirectorySetMembers = [] {
  std::array<std::array<std::string_view, 2>, kDirectoryCount * kSetsPerDirectory> members{};
  for (std::size_t d = 0; d < kDirectoryCount; ++d) {
    for (std::size_t r = 0; r < kSetsPerDirectory; ++r) {
      members[kSetsPerDirectory * d + r] = {kSetRules[r].access, scope_name(d, kSetRules[r].scope)};
    }
  }
  return members;
}();

constexpr std::size_t directory_index(std::string_view name) {
  for (std::size_t i = 0; i < kDirectoryCount; ++i) {
    if (kDirectories[i] == name) return i;
  }
  throw "unknown directory name";  // rejected at compile time
}

constexpr auto kAppDirectoryIndexes = [] {
  std::array<std::size_t, std::size(kAppDirectories)> indexes{};
  for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = directory_index(kAppDirectories[i]);
  return indexes;
}();

constexpr std::string_view kDenyDefault[] = {"deny-webview-data-linux", "deny-webview-data-windows"};
constexpr std::string_view kFsDefault[] = {"create-app-specific-dirs",
                                           "read-app-specific-dirs-recursive", "deny-default"};

ScopeValue path_entry(std::string_view pattern) {
  ScopeValue::Map entry;
  entry.insert("path", ScopeValue::text(std::string(pattern)));
  return ScopeValue::map(std::move(entry));
}

// The entries of one path-scope permission: for each directory, the directory
// itself and, unless the shape is the index, its pattern of that shape.
std::vector<ScopeValue> path_entries(std::span<const std::size_t> directories, Shape shape) {
  const auto& patterns = kTexts<PathPatterns>;
  std::vector<ScopeValue> entries;
  entries.reserve(directories.size() * (shape == kIndex ? 1 : 2));
  for (const std::size_t d : directories) {
    entries.push_back(path_entry(patterns[kShapes * d]));
    if (shape != kIndex) entries.push_back(path_entry(patterns[kShapes * d + shape]));
  }
  return entries;
}

}  // namespace

void add_fs_manifest(ManifestMap& manifests) {
  PermissionManifest fs;
  fs.default_permission = permission_set("default"sv, kFsDefault);

  PermissionMap& permissions = fs.permissions;
  permissions.reserve(2 * std::size(kFsCommands) + std::size(kGroupedPermissions) +
                      std::size(kEmptyPermissions) + kShapes * kDirectoryCount);
  insert_command_pairs<kFsCommands>(permissions, wider_allow_list);
  for (const GroupedPermission& grouped : kGroupedPermissions) {
    permissions.insert(grouped.identifier, permission(grouped.identifier, grouped.allow, {}));
  }
  for (const std::string_view identifier : kEmptyPermissions) {
    permissions.insert(identifier, permission(identifier, {}, {}));
  }
  for (std::size_t d = 0; d < kDirectoryCount; ++d) {
    const std::span<const std::size_t> directories =
        kDirectories[d] == "app" ? std::span<const std::size_t>(kAppDirectoryIndexes)
                                 : std::span<const std::size_t>(&d, 1);
    for (const Shape shape : {kIndex, kPlain, kRecursive}) {
      Permission scope = permission(scope_name(d, shape), {}, {});
      scope.scope.allow = path_entries(directories, shape);
      const std::string_view identifier = scope.identifier;
      permissions.insert(identifier, std::move(scope));
    }
  }

  const auto& set_names = kTexts<SetNames>;
  fs.permission_sets.reserve(set_names.size() + 1);
  for (std::size_t i = 0; i < set_names.size(); ++i) {
    fs.permission_sets.insert(set_names[i], permission_set(set_names[i], kDirectorySetMembers[i]));
  }
  fs.permission_sets.insert("deny-default"sv, permission_set("deny-default"sv, kDenyDefault));

  manifests.insert("fs"sv, std::move(fs));
}

}  // namespace pelmo::config::manifest_building
