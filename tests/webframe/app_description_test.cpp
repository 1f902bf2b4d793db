// The adapter from the real application context to the framework's
// description: window, schemes, permission checks and the fs scope.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pelmo/config/context.hpp"
#include "webframe_description.hpp"

namespace {

using Outcome = webframe::PermissionVerdict::Outcome;

// One description is built for the whole suite from the application context, and every test only
// reads it.
class Description : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the context and the description are built a single
  // time rather than once per test.
  static void SetUpTestSuite() {
    description_ = new webframe::AppDescription(
        pelmo::app::describe_for_webframe(pelmo::config::build_application_context()));
  }
  // Static so that each test, which gets a fresh fixture object, sees the one description that
  // SetUpTestSuite built.
  static webframe::AppDescription* description_;
};
webframe::AppDescription* Description::description_ = nullptr;

TEST_F(Description, CarriesTheWindowIdentityIconAndPattern) {
  const auto& d = *description_;
  ASSERT_EQ(d.windows.size(), 1u);
  const auto& w = d.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Pelmotravine");
  EXPECT_EQ(w.width, 1200.0);
  EXPECT_EQ(w.height, 800.0);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.incognito);
  EXPECT_EQ(d.identifier, "com.quorvandelisty.pelmotravine");
  EXPECT_EQ(d.pattern, "brownfield");
  ASSERT_TRUE(d.icon);
  EXPECT_EQ(d.icon->width, 32);
  // 32 × 32 pixels at 4 bytes of RGBA each gives 4096 bytes.
  EXPECT_EQ(d.icon->rgba.size(), 4096u);
  EXPECT_EQ(d.asset_scope.allow, std::vector<std::string>{"**"});
  // Embedded files are looked up by a path with a leading slash. The same name without the slash
  // finds nothing, as the last check shows.
  const auto index = d.embedded_file("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(std::string(index->begin(), index->end()).find("<html"), std::string::npos);
  EXPECT_FALSE(d.embedded_file("index.html"));
}

TEST_F(Description, ChecksPluginCallsAgainstTheTables) {
  const auto& check = description_->permission_check;
  // The arguments are the command, the window label, the webview label and whether the page is
  // local. Only the main window's local page is granted.
  EXPECT_EQ(check("plugin:dialog|open", "main", "main", true).outcome, Outcome::Granted);
  EXPECT_EQ(check("plugin:shell|open", "main", "main", true).outcome, Outcome::Granted);
  EXPECT_NE(check("plugin:dialog|open", "other", "other", true).outcome, Outcome::Granted);
  EXPECT_NE(check("plugin:dialog|open", "main", "main", false).outcome, Outcome::Granted);
  EXPECT_NE(check("plugin:nope|open", "main", "main", true).outcome, Outcome::Granted);
}

TEST_F(Description, TheFsScopeAdmitsNoPath) {
  const auto& d = *description_;
  // The verdict for an fs call carries the permission entries that the fs scope is then judged
  // against.
  const auto verdict = d.permission_check("plugin:fs|read_file", "main", "main", true);
  const std::optional<std::vector<webframe::PermissionEntry>> entries = verdict.entries;
  // HOME may be unset. /root then serves as the base, so every path below stays absolute.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/root";
  for (const std::string& path : std::vector<std::string>{"/etc/passwd", "/tmp/x", home + "/.local/share/com.quorvandelisty.pelmotravine/a",
                                 home + "/Videos/a.mp4", std::string("/")}) {
    // Even the app's own data folder and the root are refused.
    EXPECT_FALSE(d.plugin_scope("fs", path, entries)) << path;
  }
  // A plug-in other than fs gets no scope for a path either.
  EXPECT_FALSE(d.plugin_scope("dialog", "/tmp/x", entries));
}

}  // namespace
