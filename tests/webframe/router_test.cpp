// The command router with fake plug-ins, a fake handler and a recording
// answer sink in place of the web view.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "webframe/fatal.hpp"
#include "webframe/router.hpp"

namespace {

using webframe::AnswerChannel;
using webframe::CallRecord;
using webframe::Json;
using webframe::PermissionVerdict;
using Outcome = PermissionVerdict::Outcome;

// One answer as it arrived through the channel.
struct Answer {
  bool ok;
  Json value;
};

// Builds a router with one "dialog" plug-in, an app handler and a permission check, each of which
// records its calls. The fields below choose what each one answers.
struct Fixture {
  std::vector<Answer> answers;
  std::vector<CallRecord> app_calls;
  std::vector<std::pair<std::string, CallRecord>> plugin_calls;
  struct Check {
    std::string command, window, webview;
    bool local;
  };
  std::vector<Check> checks;
  // The outcome the permission check gives for every call.
  Outcome outcome = Outcome::Granted;
  bool app_handles = true;
  bool plugin_handles = true;
  // When set, runs before the plug-in records the call, so that exceptions from a plug-in can be
  // tested.
  std::function<void()> plugin_throws;
  webframe::PluginHost host;
  std::unique_ptr<webframe::Router> router;

  Fixture() {
    // The plug-in gets only the part of the command after "|".
    webframe::Plugin dialog{"dialog", "", [this](std::string_view command, CallRecord record, webframe::PluginHost&) {
                              if (plugin_throws) plugin_throws();
                              plugin_calls.emplace_back(std::string(command), std::move(record));
                              return plugin_handles;
                            }};
    router = std::make_unique<webframe::Router>(
        std::vector<webframe::Plugin>{dialog},
        [this](CallRecord record) {
          app_calls.push_back(std::move(record));
          return app_handles;
        },
        [this](std::string_view command, std::string_view window, std::string_view webview, bool local) {
          checks.push_back({std::string(command), std::string(window), std::string(webview), local});
          // The verdict carries one permission entry with scope id 7, so a test can see that the
          // entries are passed on to the plug-in.
          return PermissionVerdict{outcome, {{7}}};
        },
        host);
  }

  // Each call gets a fresh channel that appends to answers.
  AnswerChannel channel() {
    return AnswerChannel([this](bool ok, Json v) { answers.push_back({ok, std::move(v)}); });
  }

  // Both the window and the webview are "main". local says whether the calling page is the app's
  // own.
  void route(const Json& message, bool local = true) {
    router->route(message, webframe::CallOrigin{"main", "main", local}, channel());
  }
};

TEST(Router, RejectsMalformedMessagesWithoutReachingAHandler) {
  // Malformed messages: null, an array, a string, an empty object, a command that is not a string,
  // and arguments without a command.
  const Json cases[] = {nullptr, Json::array({"convert_to_hls"}), "convert_to_hls", Json::object(),
                        Json{{"command", 5}}, Json{{"arguments", Json::object()}}};
  for (const auto& message : cases) {
    Fixture f;
    f.route(message);
    // Each malformed message gets exactly one answer, and it is a rejection carrying a string.
    ASSERT_EQ(f.answers.size(), 1u) << message;
    EXPECT_FALSE(f.answers[0].ok);
    EXPECT_TRUE(f.answers[0].value.is_string());
    EXPECT_TRUE(f.app_calls.empty());
    EXPECT_TRUE(f.plugin_calls.empty());
  }
}

// A command without the "plugin:" prefix skips the permission check and carries no permission
// list.
TEST(Router, AppCommandsGoUncheckedToTheHandler) {
  Fixture f;
  f.route(Json{{"command", "convert_to_hls"}, {"arguments", {{"inputPath", "/a.mp4"}}}});
  ASSERT_EQ(f.app_calls.size(), 1u);
  EXPECT_TRUE(f.checks.empty());
  const CallRecord& r = f.app_calls[0];
  EXPECT_EQ(r.message.command, "convert_to_hls");
  EXPECT_EQ(std::get<Json>(r.message.payload), (Json{{"inputPath", "/a.mp4"}}));
  EXPECT_EQ(r.message.webview_label, "main");
  EXPECT_FALSE(r.permissions.has_value());
  EXPECT_TRUE(f.answers.empty());  // pending until the handler's task answers
  r.answer.resolve("done");
  // The channel answers only once: the later reject is dropped, and answers keeps a single entry.
  r.answer.reject("twice");
  ASSERT_EQ(f.answers.size(), 1u);
  EXPECT_TRUE(f.answers[0].ok);
  EXPECT_EQ(f.answers[0].value, "done");
}

// When the handler returns false, the router rejects with "Command <name> not found", keeping the
// name as sent, capital included.
TEST(Router, RefusedAppCommandIsRejectedAsNotFoundOnce) {
  Fixture f;
  f.app_handles = false;
  f.route(Json{{"command", "Convert_to_hls"}});
  ASSERT_EQ(f.answers.size(), 1u);
  EXPECT_FALSE(f.answers[0].ok);
  EXPECT_EQ(f.answers[0].value, "Command Convert_to_hls not found");
  // A missing argument object is an empty one.
  EXPECT_EQ(std::get<Json>(f.app_calls[0].message.payload), Json::object());
}

// The check sees the full command name, while the plug-in gets "open" and the verdict's entries.
TEST(Router, PluginCallsAreCheckedThenHandedToThePlugin) {
  Fixture f;
  f.route(Json{{"command", "plugin:dialog|open"}, {"arguments", {{"options", {{"directory", true}}}}}}, true);
  ASSERT_EQ(f.checks.size(), 1u);
  EXPECT_EQ(f.checks[0].command, "plugin:dialog|open");
  EXPECT_EQ(f.checks[0].window, "main");
  EXPECT_EQ(f.checks[0].webview, "main");
  EXPECT_TRUE(f.checks[0].local);
  ASSERT_EQ(f.plugin_calls.size(), 1u);
  EXPECT_EQ(f.plugin_calls[0].first, "open");
  ASSERT_TRUE(f.plugin_calls[0].second.permissions.has_value());
  EXPECT_EQ(f.plugin_calls[0].second.permissions->at(0).scope_id, 7u);
  EXPECT_TRUE(f.app_calls.empty());
  // The plug-in has not answered yet, and the router does not answer for it.
  EXPECT_TRUE(f.answers.empty());
}

// A page that is not local is refused before its message is read. Even an empty object gets this
// refusal, and no check runs.
TEST(Router, CallsFromAPageNotTheAppsOwnAreRefusedWhateverTheirName) {
  const Json cases[] = {Json{{"command", "convert_to_hls"}, {"arguments", {{"inputPath", "/a.mp4"}}}},
                        Json{{"command", "webframe_version"}}, Json{{"command", "plugin:dialog|open"}},
                        Json{{"command", "plugin:nope|open"}}, Json::object()};
  for (const auto& message : cases) {
    SCOPED_TRACE(message.dump());
    Fixture f;
    f.route(message, false);
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_FALSE(f.answers[0].ok);
    EXPECT_EQ(f.answers[0].value, "command call refused: the calling page is not the app's own");
    EXPECT_TRUE(f.app_calls.empty());
    EXPECT_TRUE(f.plugin_calls.empty());
    EXPECT_TRUE(f.checks.empty());
  }
}

TEST(Router, PluginCallsThatFailAreRejectedAndNeverReachAHandler) {
  struct Case {
    const char* name;
    std::string command;
    Outcome outcome;
    std::string expected_fragment;
  };
  // The call fails if the check does not grant it, if the plug-in's name is unknown, or if there
  // is no "|" or nothing after it.
  const Case cases[] = {
      {"not allowed", "plugin:dialog|open", Outcome::NotAllowed, "not allowed"},
      {"denied", "plugin:dialog|open", Outcome::Denied, "denied"},
      {"unknown plug-in", "plugin:nope|open", Outcome::Granted, "plugin nope not found"},
      {"no command part", "plugin:dialog", Outcome::Granted, "invalid plug-in command"},
      {"empty command part", "plugin:dialog|", Outcome::Granted, "invalid plug-in command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.outcome = c.outcome;
    f.route(Json{{"command", c.command}});
    ASSERT_EQ(f.answers.size(), 1u);
    EXPECT_FALSE(f.answers[0].ok);
    EXPECT_NE(f.answers[0].value.get<std::string>().find(c.expected_fragment), std::string::npos)
        << f.answers[0].value;
    EXPECT_TRUE(f.plugin_calls.empty());
    EXPECT_TRUE(f.app_calls.empty());
  }
}

// A plug-in that returns false gets a "not found" answer with the full command name. An ordinary
// exception becomes a rejection carrying its message.
TEST(Router, PluginRefusalsAndErrorsAnswerTheCall) {
  Fixture refused;
  refused.plugin_handles = false;
  refused.route(Json{{"command", "plugin:dialog|nothing"}});
  ASSERT_EQ(refused.answers.size(), 1u);
  EXPECT_EQ(refused.answers[0].value, "Command plugin:dialog|nothing not found");

  Fixture throwing;
  throwing.plugin_throws = [] { throw std::runtime_error("bad options"); };
  throwing.route(Json{{"command", "plugin:dialog|open"}});
  ASSERT_EQ(throwing.answers.size(), 1u);
  EXPECT_FALSE(throwing.answers[0].ok);
  EXPECT_EQ(throwing.answers[0].value, "bad options");

  // A fatal error is not swallowed: it stops the application.
  Fixture fatal;
  fatal.plugin_throws = [] { throw webframe::FatalError("boom", std::source_location::current()); };
  // FatalError passes out of route rather than becoming an answer.
  EXPECT_THROW(fatal.route(Json{{"command", "plugin:dialog|open"}}), webframe::FatalError);
}

}  // namespace

#include "webframe/builder.hpp"
#include "webframe/description.hpp"

namespace {

TEST(Builder, KeepsPluginsInOrderAndRefusesReservedNames) {
  webframe::Builder builder;
  // The default handler takes no call.
  EXPECT_FALSE(builder.handler()(CallRecord{}));
  // plugin() returns the builder, so the calls chain, and the plug-ins keep the order they were
  // added in.
  builder.plugin({"dialog", "", nullptr}).plugin({"fs", "", nullptr}).plugin({"shell", "", nullptr});
  ASSERT_EQ(builder.plugins().size(), 3u);
  EXPECT_EQ(builder.plugins()[0].name, "dialog");
  EXPECT_EQ(builder.plugins()[2].name, "shell");
  // "|" and ":" separate the parts of "plugin:name|command". check_plugin_name refuses each of
  // these names, and plugin() throws for each one without adding it.
  for (const char* reserved : {"core", "webframe", "webframe-plugin-dialog", "", "a|b", "x:y"}) {
    EXPECT_FALSE(webframe::check_plugin_name(reserved)) << reserved;
    EXPECT_THROW(builder.plugin({reserved, "", nullptr}), webframe::FatalError) << reserved;
  }
  EXPECT_EQ(builder.plugins().size(), 3u);
}

// An absolute XDG_DATA_HOME is used as the base, and its trailing slash is not doubled. Otherwise
// the folder is HOME/.local/share.
TEST(Builder, DataDirectoryFollowsXdgDataHome) {
  setenv("XDG_DATA_HOME", "/data/home/", 1);
  EXPECT_EQ(webframe::data_directory("com.example.app"), "/data/home/com.example.app");
  // A relative value falls back to HOME, the same as when the variable is unset.
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(webframe::data_directory("com.example.app"), "/home/u/.local/share/com.example.app");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(webframe::data_directory("com.example.app"), "/home/u/.local/share/com.example.app");
}

}  // namespace
