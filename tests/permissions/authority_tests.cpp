/*
 * Tests the permission authority's check against the app's own capability and manifests, and
 * against the small fixture map. Each case names a command, a window label, a web view label and
 * whether the page is local, then expects an outcome and a number of matching entries.
 * expect_checks runs the cases under a trace that names the call, so a failure shows which one.
 * The app authority is built once and shared by all tests in this file.
 */
#include <gtest/gtest.h>

#include <pelmo/config/permissions.hpp>

#include "fixture.hpp"

namespace {

using namespace pelmo::config;
using Outcome = webframe::PermissionVerdict::Outcome;

// A function-local static is built on first use and reused afterwards. Its lambda resolves the
// tables before moving the manifests into the authority.
const PermissionAuthority& app_authority() {
  static const PermissionAuthority authority = [] {
    ManifestMap manifests = build_manifests();
    ResolvedPermissionTables tables = resolve_permission_tables(main_capability(), manifests);
    return PermissionAuthority(std::move(manifests), std::move(tables));
  }();
  return authority;
}

struct CheckCase {
  std::string_view command;
  std::string_view window;
  std::string_view webview;
  bool local;
  Outcome outcome;
  // Counts the entries in the verdict that matched the call, not the tables that were searched.
  std::size_t entries;
};

// Each case uses EXPECT rather than ASSERT, so every case runs and all failures are reported, each
// under its own trace.
void expect_checks(const PermissionAuthority& authority, std::initializer_list<CheckCase> cases) {
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from window \"" + std::string(c.window) + "\", web view \"" +
                 std::string(c.webview) + "\"" + (c.local ? "" : ", remote"));
    const webframe::PermissionVerdict answer = authority.check(c.command, c.window, c.webview, c.local);
    EXPECT_EQ(answer.outcome, c.outcome);
    EXPECT_EQ(answer.entries.size(), c.entries);
  }
}

// The near misses cover case changes, a trailing space, an extra prefix, an empty command and
// labels that almost match. "main\0"sv needs the sv suffix, because a plain literal would become a
// string_view that stops at the NUL and reads as "main". Window labels are matched exactly, and
// the same command from a remote page is not allowed.
TEST(AppAuthority, GrantsTheWindowItsCommandsAndRefusesEverythingElse) {
  using namespace std::string_view_literals;
  expect_checks(app_authority(), {
      {"plugin:dialog|open", "main", "main", true, Outcome::Granted, 2},
      {"plugin:dialog|ask", "main", "", true, Outcome::Granted, 1},
      {"plugin:window|title", "main", "", true, Outcome::Granted, 2},
      {"plugin:window|is_visible", "main", "", true, Outcome::Granted, 2},
      {"plugin:app|webframe_version", "main", "", true, Outcome::Granted, 2},
      {"plugin:image|rgba", "main", "", true, Outcome::Granted, 1},
      {"plugin:fs|scope-app-index", "main", "", true, Outcome::Granted, 1},
      {"plugin:fs|write", "main", "", true, Outcome::Granted, 2},
      {"plugin:shell|open", "main", "", true, Outcome::Granted, 2},
      // Commands that stand in no table.
      {"plugin:shell|execute", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:fs|remove", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:fs|write_text_file", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:webview|create_webview_window", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:window|set_title", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:window|start_dragging", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:app|app_hide", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:opener|open_url", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:core:window|title", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|Open", "main", "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open ", "main", "", true, Outcome::NotAllowed, 0},
      {"convert_to_hls", "main", "", true, Outcome::NotAllowed, 0},
      {"", "main", "", true, Outcome::NotAllowed, 0},
      // Callers other than the window "main" with a local page.
      {"plugin:dialog|open", "Main", "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open", "MAIN", "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open", "main2", "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open", "mai", "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open", " main", "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open", "main\0"sv, "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open", "", "", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open", "other", "main", true, Outcome::NotAllowed, 0},
      {"plugin:dialog|open", "main", "", false, Outcome::NotAllowed, 0},
  });
}

// fs has a global scope entry that is present but empty. dialog has none at all, so the lookup
// gives nullptr rather than an empty scope.
TEST(AppAuthority, GivesTheFileSystemItsEmptyGlobalScope) {
  const ResolvedScope* fs = app_authority().global_scope("fs");
  ASSERT_NE(fs, nullptr);
  EXPECT_TRUE(fs->allow.empty() && fs->deny.empty());
  EXPECT_EQ(app_authority().global_scope("dialog"), nullptr);
}

TEST(Authority, DeniesDeniedCommandsAndMatchesPatternsAndScopes) {
  ManifestMap manifests = fixture::manifests();
  ResolvedPermissionTables tables = resolve_permission_tables(fixture::capability(), manifests);
  const PermissionAuthority authority(std::move(manifests), std::move(tables));
  // close is denied even from an unmatched window and from a remote page, with no entries.
  // "editor-" shows that "editor-*" also matches an empty tail. "elsewhere" with web view
  // "preview" shows that a web view match is enough on its own. The capitalized labels show that
  // matching is case sensitive.
  expect_checks(authority, {
      {"plugin:demo|close", "editor-1", "", true, Outcome::Denied, 0},
      {"plugin:demo|close", "elsewhere", "", false, Outcome::Denied, 0},
      {"plugin:demo|open", "editor-1", "", true, Outcome::Granted, 2},
      {"plugin:demo|open", "editor-", "", true, Outcome::Granted, 2},
      {"plugin:demo|open", "elsewhere", "preview", true, Outcome::Granted, 2},
      {"plugin:demo|open", "Editor-1", "Preview", true, Outcome::NotAllowed, 0},
      {"plugin:demo|open", "editor", "preview2", true, Outcome::NotAllowed, 0},
      {"plugin:demo|open", "editor-1", "", false, Outcome::NotAllowed, 0},
  });
  // read reaches the capability only through allow-read-scoped, which carries a scope, so its
  // single entry points at a scope id.
  const webframe::PermissionVerdict read = authority.check("plugin:demo|read", "editor-2", "", true);
  ASSERT_EQ(read.outcome, Outcome::Granted);
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0].scope_id, std::optional<std::uint64_t>(1));
}

}  // namespace
