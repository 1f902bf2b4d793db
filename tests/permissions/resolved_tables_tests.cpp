/*
 * Resolves main_capability against the built manifests and checks the flattened tables. It covers
 * which commands are allowed, how many entries each gets, how keys are ordered and named, and the
 * window, context and scope data of each entry. Fixture manifests then drive the resolver through
 * nested sets, scopes and denies. They also cover each input that must end the build with
 * webframe::FatalError, and platform filtering.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include <pelmo/config/permissions.hpp>
#include <webframe/fatal.hpp>

#include "fixture.hpp"

namespace {

using namespace pelmo::config;
using webframe::Json;

// Resolved once, on first use, and shared by the AppTables tests.
const ResolvedPermissionTables& app_tables() {
  static const ResolvedPermissionTables tables =
      resolve_permission_tables(main_capability(), build_manifests());
  return tables;
}

// Takes the text between "plugin:" and '|'. For "plugin:app|bundle_type" the bar is at index 10,
// so the 3 bytes from index 7 give "app".
std::string plugin_of(const std::string& key) {
  return key.substr(7, key.find('|') - 7);  // after "plugin:"
}

// A key gets one entry per grant path that reaches it. For example, dialog's ask gets one entry
// through dialog:default, while open gets two because dialog:allow-open is granted as well.
TEST(AppTables, HoldTheGrantedCommandsWithTheirEntryCounts) {
  const CommandTable& allowed = app_tables().allowed_commands;
  std::size_t entries = 0;
  std::map<std::string, std::pair<std::size_t, std::size_t>> per_plugin;  // keys, entries
  std::set<std::string> one_entry;
  for (const auto& [key, list] : allowed) {
    entries += list.size();
    auto& counts = per_plugin[plugin_of(key)];
    ++counts.first;
    counts.second += list.size();
    if (list.size() == 1) one_entry.insert(key);
    // No command in this capability is reached by more than two grant paths.
    EXPECT_LE(list.size(), 2u) << key;
  }
  EXPECT_EQ(allowed.size(), 108u);
  EXPECT_EQ(entries, 194u);
  EXPECT_EQ(allowed.front().first, "plugin:app|bundle_type");
  EXPECT_EQ(allowed.back().first, "plugin:window|title");

  // Gives the keys and entries per plugin; the key counts sum to 108 and the entry counts to 194.
  const std::map<std::string, std::pair<std::size_t, std::size_t>> expected = {
      {"app", {7, 14}},       {"dialog", {5, 6}},  {"event", {4, 8}},  {"fs", {14, 19}},
      {"image", {5, 5}},      {"menu", {22, 44}},  {"path", {8, 16}},  {"resources", {1, 2}},
      {"shell", {1, 2}},      {"tray", {11, 22}},  {"webview", {4, 4}}, {"window", {26, 52}},
  };
  EXPECT_EQ(per_plugin, expected);
  // These commands are reached by a single grant path. The image and webview commands come only
  // through core's default set, and the fs "scope-" keys come from the command lists of fs
  // permissions.
  const std::set<std::string> expected_one_entry = {
      "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|save",
      "plugin:fs|create", "plugin:fs|open", "plugin:fs|read", "plugin:fs|read_text_file",
      "plugin:fs|read_text_file_lines", "plugin:fs|read_text_file_lines_next",
      "plugin:fs|scope-app-index", "plugin:fs|scope-app-recursive", "plugin:fs|write_file",
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size", "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
      "plugin:webview|webview_size",
  };
  EXPECT_EQ(one_entry, expected_one_entry);
}

// Byte order puts "read" before "read_dir" because it is a prefix, and puts "window_menu" before
// "windows_menu" because '_' (0x5F) sorts before 's'.
TEST(AppTables, KeysAreInByteOrderAndNamePluginsWithoutCore) {
  std::vector<std::string> keys;
  for (const auto& [key, list] : app_tables().allowed_commands) keys.push_back(key);
  auto index = [&](std::string_view key) {
    const auto it = std::ranges::find(keys, key);
    EXPECT_NE(it, keys.end()) << key;
    return it - keys.begin();
  };
  EXPECT_LT(index("plugin:fs|read"), index("plugin:fs|read_dir"));
  EXPECT_LT(index("plugin:menu|set_as_window_menu"), index("plugin:menu|set_as_windows_menu_for_nsapp"));
  EXPECT_LT(index("plugin:app|version"), index("plugin:app|webframe_version"));
  // Keys use the plugin name with its "core:" prefix dropped, as in "plugin:window|title".
  for (const std::string& key : keys) EXPECT_EQ(key.find("core:"), std::string::npos) << key;
}

// Every entry takes the capability's single window "main", an empty webview list, the local
// context and no scope.
TEST(AppTables, EveryEntryIsLocalForWindowMainAlone) {
  for (const auto& [key, list] : app_tables().allowed_commands) {
    for (const ResolvedCommand& entry : list) {
      ASSERT_EQ(entry.window_patterns.list().size(), 1u) << key;
      EXPECT_EQ(entry.window_patterns.list()[0].text(), "main");
      EXPECT_TRUE(entry.webview_patterns.list().empty());
      EXPECT_EQ(entry.context, ExecutionContext::Local);
      EXPECT_FALSE(entry.scope_id);
    }
  }
  // The deny members that fs:default reaches through deny-default list no commands, so no denied
  // key is made.
  EXPECT_TRUE(app_tables().denied_commands.empty());
  EXPECT_TRUE(app_tables().command_scopes.empty());
  // fs still gets a global-scope key, with empty allow and deny lists.
  ASSERT_EQ(app_tables().global_scopes.size(), 1u);
  EXPECT_EQ(app_tables().global_scopes.front().first, "fs");
  EXPECT_TRUE(app_tables().global_scopes.front().second.allow.empty());
  EXPECT_TRUE(app_tables().global_scopes.front().second.deny.empty());
  EXPECT_FALSE(app_tables().app_command_check);
}

TEST(Resolution, ExpandsSetsDepthFirstAndFillsEveryTable) {
  const ManifestMap manifests = fixture::manifests();
  const ResolvedPermissionTables tables = resolve_permission_tables(fixture::capability(), manifests);

  // "open" is reached twice through nested sets: once through "inner", once directly from "outer".
  const auto* open = tables.allowed_commands.get("plugin:demo|open");
  ASSERT_NE(open, nullptr);
  // "open" gets one entry per path that reaches it, and the first entry carries the capability's
  // window and webview patterns.
  EXPECT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].window_patterns.list()[0].text(), "editor-*");
  EXPECT_EQ((*open)[0].webview_patterns.list()[0].text(), "preview");
  EXPECT_EQ(tables.allowed_commands.get("plugin:thing|ping")->size(), 1u);
  // The commands of a "core:" manifest are keyed without that prefix.
  EXPECT_FALSE(tables.allowed_commands.contains("plugin:core:thing|ping"));

  const auto* read = tables.allowed_commands.get("plugin:demo|read");
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(read->size(), 1u);
  // A scoped permission gets a scope_id that keys into command_scopes.
  ASSERT_TRUE((*read)[0].scope_id);
  const ResolvedScope* scope = tables.command_scopes.get(*(*read)[0].scope_id);
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(Json(scope->allow), Json::parse(R"([{"path":"$HOME"}])"));
  EXPECT_TRUE(scope->deny.empty());

  ASSERT_EQ(tables.denied_commands.size(), 1u);
  EXPECT_EQ(tables.denied_commands.front().first, "plugin:demo|close");

  // Scope-only permissions go to the plug-in's global scope; an empty one still makes the key.
  ASSERT_EQ(tables.global_scopes.size(), 1u);
  EXPECT_EQ(Json(tables.global_scopes.get("demo")->allow), Json::parse(R"([{"path":"$HOME/*"}])"));
}

// Each case replaces the fixture capability's grants and windows with one bad input, and every
// case must throw FatalError instead of returning tables.
TEST(Resolution, EndsTheBuildOnDataThatDoesNotResolve) {
  const ManifestMap manifests = fixture::manifests();
  const struct {
    const char* what;
    std::vector<std::string> grants;
    std::vector<std::string_view> windows;
    bool remote;
  } cases[] = {
      {"unknown permission", {"demo:allow-missing"}, {"main"}, false},
      {"unknown manifest", {"nowhere:default"}, {"main"}, false},
      {"manifest without default set", {"bare:default"}, {"main"}, false},
      {"identifier without manifest", {"default"}, {"main"}, false},
      {"set that includes itself", {"demo:loop-a"}, {"main"}, false},
      {"malformed window pattern", {"demo:allow-open"}, {"main["}, false},
      {"trailing escape in pattern", {"demo:allow-open"}, {"main\\"}, false},
      {"remote origins", {"demo:allow-open"}, {"main"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Capability capability = fixture::capability(c.windows, {});
    capability.permissions.clear();
    for (const std::string& text : c.grants) capability.permissions.push_back(fixture::grant(text));
    // Setting remote origins alone is enough to end the build here.
    if (c.remote) capability.remote = RemoteSettings{{"https://example.org/*"}};
    EXPECT_THROW(resolve_permission_tables(capability, manifests), webframe::FatalError);
  }
}

// Listing only windows and macos leaves allowed_commands empty; adding linux brings the grants
// back.
TEST(Resolution, ACapabilityForOtherPlatformsGrantsNothing) {
  const ManifestMap manifests = fixture::manifests();
  Capability capability = fixture::capability();
  capability.platforms = std::vector<std::string_view>{"windows", "macos"};
  EXPECT_TRUE(resolve_permission_tables(capability, manifests).allowed_commands.empty());
  capability.platforms->emplace_back("linux");
  EXPECT_FALSE(resolve_permission_tables(capability, manifests).allowed_commands.empty());
}

}  // namespace
