// The plug-ins' argument handling and the fs plug-in's scope, without a display.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "dialog_options.hpp"
#include "fs_call.hpp"
#include "path_variables.hpp"
#include "shell_link.hpp"
#include "webframe/plugins/fs.hpp"
#include "webframe/plugins/fs_scope.hpp"

namespace {

using webframe::Json;
namespace fs = std::filesystem;
namespace wp = webframe::plugins;

// read_open_options reads the "options" object of the call's arguments. It gives no value when any
// field has the wrong type.
TEST(DialogPlugin, ReadsOpenOptions) {
  const auto o = *wp::read_open_options(
      Json{{"options", {{"multiple", true}, {"filters", {{{"name", "Videos"}, {"extensions", {"mp4", ".MKV"}}}}}}}});
  EXPECT_TRUE(o.multiple);
  EXPECT_FALSE(o.directory);
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].name, "Videos");
  // A leading dot is stripped from each extension while its case is kept: ".MKV" becomes "MKV".
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"mp4", "MKV"}));
  EXPECT_TRUE(wp::read_open_options(Json{{"options", {{"directory", true}}}}).value().directory);
  // With no options object, every flag stays off.
  EXPECT_FALSE(wp::read_open_options(Json::object()).value().multiple);

  // Refused inputs, in order: arguments that are not an object, options that are not an object, a
  // flag that is not a boolean, a filter without extensions, and an extension that is not a
  // string.
  const Json bad[] = {"x", Json{{"options", 3}}, Json{{"options", {{"multiple", "yes"}}}},
                      Json{{"options", {{"filters", {{{"name", "a"}}}}}}},
                      Json{{"options", {{"filters", {{{"name", "a"}, {"extensions", {1}}}}}}}}};
  for (const auto& args : bad) EXPECT_FALSE(wp::read_open_options(args)) << args;
}

// What the page receives for the chooser's paths: (resolved?, value).
std::pair<bool, Json> answer_for(const wp::OpenOptions& options, const std::optional<std::vector<std::string>>& chosen) {
  // The value "unanswered" survives only if answer_open never uses the channel, so a missing
  // answer shows up as a mismatch.
  std::pair<bool, Json> answer{false, "unanswered"};
  // The channel's callback keeps the ok flag and value it is given.
  wp::answer_open(options, chosen, webframe::AnswerChannel([&](bool ok, Json v) { answer = {ok, std::move(v)}; }));
  return answer;
}

TEST(DialogPlugin, AnswersNullOnePathOrAList) {
  wp::OpenOptions single;
  wp::OpenOptions multiple;
  multiple.multiple = true;
  using Paths = std::vector<std::string>;
  // No choice (nullopt) and an empty list both resolve to null, which is how a cancelled chooser
  // reaches the page.
  EXPECT_EQ(answer_for(single, std::nullopt), std::pair(true, Json(nullptr)));
  EXPECT_EQ(answer_for(multiple, Paths{}), std::pair(true, Json(nullptr)));
  // A single-file chooser answers the bare string. A multiple chooser answers an array, even for
  // one path.
  EXPECT_EQ(answer_for(single, Paths{"/a.mp4"}), std::pair(true, Json("/a.mp4")));
  EXPECT_EQ(answer_for(multiple, Paths{"/a.mp4"}), std::pair(true, Json::array({"/a.mp4"})));
  EXPECT_EQ(answer_for(multiple, Paths{"/a", "/b"}), std::pair(true, Json::array({"/a", "/b"})));
  // Valid UTF-8 beyond ASCII passes through unchanged.
  EXPECT_EQ(answer_for(single, Paths{"/tmp/caf\xc3\xa9 \xe2\x86\x92"}), std::pair(true, Json("/tmp/caf\xc3\xa9 \xe2\x86\x92")));
}

TEST(DialogPlugin, RefusesAPathThatIsNotUtf8AndNamesIt) {
  // The page could only get such a name altered, and a folder built from the
  // altered name would be a different one.
  wp::OpenOptions single;
  wp::OpenOptions multiple;
  multiple.multiple = true;
  using Paths = std::vector<std::string>;
  // In the message, each byte that is not valid UTF-8 is written as \xNN while valid sequences
  // such as "é" stay as they are. A cut-off sequence shows each of its bytes.
  const std::pair<Paths, std::string> cases[] = {
      {{"/tmp/out\xe9"}, "/tmp/out\\xe9"},
      {{"/tmp/caf\xc3\xa9/\xff\xfe.mp4"}, "/tmp/caf\xc3\xa9/\\xff\\xfe.mp4"},
      {{"/tmp/cut\xe2\x86"}, "/tmp/cut\\xe2\\x86"},  // a character cut short
  };
  for (const auto& [paths, shown] : cases) {
    SCOPED_TRACE(shown);
    // The call is rejected (ok is false), and the message names the path.
    EXPECT_EQ(answer_for(single, paths), std::pair(false, Json("The selected path is not valid UTF-8: " + shown)));
  }
  // In a multiple chooser, one bad path rejects the whole answer, and only that path is named.
  EXPECT_EQ(answer_for(multiple, Paths{"/ok.mp4", "/bad\x80.mp4"}),
            std::pair(false, Json("The selected path is not valid UTF-8: /bad\\x80.mp4")));
}

TEST(DialogPlugin, ExtensionPatternsMatchEitherCase) {
  // Each letter becomes a bracket holding its lower and upper case, and digits stay as they are. A
  // "*" is bracketed so that it matches only a literal star.
  EXPECT_EQ(wp::extension_pattern("mp4"), "*.[mM][pP]4");
  EXPECT_EQ(wp::extension_pattern("a*"), "*.[aA][*]");
  // read_message_options needs "message", and "kind" must be a known value: "warning" is accepted,
  // "loud" is not.
  EXPECT_FALSE(wp::read_message_options(Json{{"title", "x"}}));
  EXPECT_FALSE(wp::read_message_options(Json{{"message", "x"}, {"kind", "loud"}}));
  EXPECT_EQ(wp::read_message_options(Json{{"message", "hi"}, {"kind", "warning"}}).value().kind, "warning");
}

TEST(ShellPlugin, OpensOnlyWebMailAndTelephoneLinks) {
  // The scheme is matched in either case, and each link has something after its scheme.
  for (const char* ok : {"https://example.org/a?b=c", "http://example.org", "HTTPS://EXAMPLE.ORG", "mailto:a@b.c",
                         "tel:+4912345"}) {
    EXPECT_TRUE(wp::check_shell_link(ok)) << ok;
  }
  // Refused: other schemes, a bare path, an empty link, a scheme with nothing after it, a space in
  // the host, and a trailing newline.
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://host/x", "data:text/html,x",
                          "/usr/bin/xterm", "", "https:", "https://", "http://a b", "mailto:", "smb://host/share",
                          "https://host/\n"}) {
    EXPECT_FALSE(wp::check_shell_link(bad)) << bad;
  }
}

TEST(FsPlugin, NormalisesAbsolutePaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/b/../c", "/a/c"}, {"/a//b/./c/", "/a/b/c"}, {"/../..", "/"}, {"/", "/"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(wp::fs_call::normalize_absolute(in), out) << in;
  // A relative or empty path gives no value.
  EXPECT_FALSE(wp::fs_call::normalize_absolute("a/b"));
  EXPECT_FALSE(wp::fs_call::normalize_absolute(""));
}

// $TEMP names GLib's temporary folder: TMPDIR when it is set and not empty,
// /tmp otherwise. GLib reads TMPDIR once in a process, so each setting is
// checked in a process of its own (the test program run again for it).
struct TmpdirCase {
  const char* tmpdir;  // nullptr: unset
  const char* temp;    // the folder $TEMP names then
};
// The first setting names its own folder. Unset and empty both fall back to /tmp.
constexpr TmpdirCase kTmpdirCases[] = {{"/srv/pelmo-scratch", "/srv/pelmo-scratch"}, {nullptr, "/tmp"}, {"", "/tmp"}};

// Runs `check(temp folder)` under each TMPDIR setting; it answers what differs
// from what it expects, nothing when all is as expected.
template <class Check>
void for_each_tmpdir(const Check& check) {
  // The threadsafe style runs the test program again for each death test, so each child is a fresh
  // process in which GLib reads the TMPDIR set just before it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Copied before any setenv, so the outer setting can be put back once the loop ends.
  const char* outer = std::getenv("TMPDIR");
  const std::optional<std::string> saved = outer ? std::optional<std::string>(outer) : std::nullopt;
  for (const auto& c : kTmpdirCases) {
    if (c.tmpdir) {
      setenv("TMPDIR", c.tmpdir, 1);
    } else {
      unsetenv("TMPDIR");
    }
    // The child writes what differs to stderr and exits with 1 if anything differs. The parent
    // only requires exit code 0, so the differences show in the child's output.
    EXPECT_EXIT(
        {
          const std::string differs = check(std::string(c.temp));
          std::fputs(differs.c_str(), stderr);
          std::_Exit(differs.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "TMPDIR=" << (c.tmpdir ? "\"" + std::string(c.tmpdir) + "\"" : "(unset)");
  }
  // Restores TMPDIR as it was, including unset, so later tests in this process see the outer
  // setting.
  if (saved) {
    setenv("TMPDIR", saved->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

TEST(FsScopePolicy, DenyWinsAndOneStarStaysInItsFolder) {
  for_each_tmpdir([](const std::string& temp) {
    const wp::FsScope scope{{"$TEMP/*", "$NOPE/**"}, {"$TEMP/secret*"}};
    std::string differs;
    const auto expect = [&](const std::string& path, bool admitted) {
      if (wp::fs_scope_admits(scope, "id", path) != admitted) {
        differs += path + (admitted ? " is refused\n" : " is admitted\n");
      }
    };
    expect(temp + "/a.txt", true);
    // One star does not cross into a subfolder.
    expect(temp + "/a/b.txt", false);
    // Both the allow entry and the deny entry match this path, and the deny wins.
    expect(temp + "/secret.txt", false);
    expect("/etc/passwd", false);
    // Only when TMPDIR points elsewhere is /tmp outside the scope.
    if (temp != "/tmp") expect("/tmp/a.txt", false);
    return differs;
  });
}

TEST(PathVariables, ExpandBaseFolders) {
  // A pattern without a variable is returned unchanged.
  EXPECT_EQ(wp::expand_path_variable("/plain/**", "id").value(), "/plain/**");
  // An unknown variable gives no value.
  EXPECT_FALSE(wp::expand_path_variable("$NOPE/**", "id"));
  const auto appdata = wp::expand_path_variable("$APPDATA/**", "id");
  ASSERT_TRUE(appdata);
  // $APPDATA ends in the identifier passed in, here "id".
  EXPECT_TRUE(appdata->ends_with("/id/**"));
  for_each_tmpdir([](const std::string& temp) -> std::string {
    const auto expanded = wp::expand_path_variable("$TEMP/*", "id");
    if (!expanded) return "$TEMP/* did not expand\n";
    if (*expanded != temp + "/*") return "$TEMP/* expanded to " + *expanded + ", not " + temp + "/*\n";
    return {};
  });
}

// Runs one fs command against a scope that admits only `allowed` (a folder).
struct FsCall {
  // When empty, the scope admits no path.
  std::string allowed;
  // Each FsCall holds its own instance of the fs plug-in and its own host.
  webframe::Plugin plugin = wp::fs();
  webframe::PluginHost host;
  FsCall() {
    // Admits only fs paths equal to allowed or beneath it. Adding "/" keeps an allowed ".../in"
    // from admitting ".../inbox".
    host.scope_allows = [this](std::string_view plugin_name, std::string_view path,
                               const std::optional<std::vector<webframe::PermissionEntry>>&) {
      return plugin_name == "fs" && !allowed.empty() &&
             (path == allowed || std::string(path).starts_with(allowed + "/"));
    };
  }
  // Sends one command through the plug-in's handler with an empty permission list and returns the
  // answer the handler gave.
  std::pair<bool, Json> operator()(const std::string& command, Json args) {
    std::pair<bool, Json> answer{false, "unanswered"};
    // The message carries the full "plugin:fs|command" name and the main webview label.
    webframe::CallRecord record{{"plugin:fs|" + command, std::move(args), "main", {}},
                                webframe::AnswerChannel([&](bool ok, Json v) { answer = {ok, std::move(v)}; }),
                                std::vector<webframe::PermissionEntry>{}};
    // The handler returns true when it takes the command, even if it then rejects it.
    EXPECT_TRUE(plugin.handler(command, std::move(record), host));
    return answer;
  }
};

class FsScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces XXXXXX in place with a unique suffix, so it needs the writable buffer that
    // tmpl.data() gives.
    std::string tmpl = (fs::temp_directory_path() / "webframe-fs-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    fs::create_directories(root_ + "/in");
    fs::create_directories(root_ + "/out");
    // This file lies outside the scope, so the tests can check it is never read, changed or
    // removed.
    std::ofstream(root_ + "/out/secret.txt") << "secret";
    // Only root_/in is in scope; root_/out is not.
    call_.allowed = root_ + "/in";
  }
  // remove_all also clears links and files that a test left behind.
  void TearDown() override { fs::remove_all(root_); }
  std::string root_;
  FsCall call_;
};

TEST_F(FsScope, RefusesEveryPathOutsideTheScopeAndNamesIt) {
  // The link lies inside the scope but points outside it. Reading through it must still be
  // refused.
  fs::create_symlink(root_ + "/out/secret.txt", root_ + "/in/link.txt");
  const std::string secret = root_ + "/out/secret.txt";
  // Each case leaves the scope in one way: a direct path, a "..", the link, a write, a remove, a
  // copy or rename with one end outside, or a relative path.
  const std::pair<std::string, Json> cases[] = {
      {"read_file", {{"path", secret}}},
      {"read_text_file", {{"path", root_ + "/in/../out/secret.txt"}}},
      {"read_text_file", {{"path", root_ + "/in/link.txt"}}},
      {"write_text_file", {{"path", root_ + "/out/new.txt"}, {"data", "x"}}},
      {"remove", {{"path", secret}}},
      {"exists", {{"path", secret}}},
      {"copy_file", {{"fromPath", secret}, {"toPath", root_ + "/in/copy.txt"}}},
      {"rename", {{"oldPath", root_ + "/in/x"}, {"newPath", root_ + "/out/x"}}},
      {"mkdir", {{"path", root_ + "/out/d"}}},
      {"read_text_file", {{"path", "relative.txt"}}},
  };
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    const auto [ok, value] = call_(command, args);
    EXPECT_FALSE(ok);
    const auto text = value.get<std::string>();
    EXPECT_NE(text.find("forbidden path"), std::string::npos) << text;
    // The path may name secret.txt, but "secret" followed by a quote would be the file's contents
    // quoted in the answer.
    EXPECT_EQ(text.find("secret\""), std::string::npos);
  }
  // Nothing outside the scope was removed or created.
  EXPECT_TRUE(fs::exists(secret));
  EXPECT_FALSE(fs::exists(root_ + "/out/new.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/in/copy.txt"));
  EXPECT_FALSE(fs::exists(root_ + "/out/d"));

  // allowed stays empty here.
  FsCall nothing;  // a scope that admits no path at all, as the app's tables give
  const auto [ok, value] = nothing("read_file", Json{{"path", "/etc/hostname"}});
  EXPECT_FALSE(ok);
  // The refusal names the path it refused.
  EXPECT_NE(value.get<std::string>().find("/etc/hostname"), std::string::npos);
}

TEST_F(FsScope, WorksInsideTheScope) {
  const std::string file = root_ + "/in/a.txt";
  // "line1\nline2\n" is 12 bytes, so read_file's byte array and stat's size are both 12.
  EXPECT_TRUE(call_("write_text_file", {{"path", file}, {"data", "line1\nline2\n"}}).first);
  EXPECT_EQ(call_("read_text_file", {{"path", file}}).second, "line1\nline2\n");
  EXPECT_EQ(call_("read_file", {{"path", file}}).second.size(), 12u);
  EXPECT_EQ(call_("exists", {{"path", file}}).second, true);
  EXPECT_EQ(call_("stat", {{"path", file}}).second["size"], 12);
  // The answer is a resource id. Each _next call answers one line without its newline, then null
  // at the end.
  const auto rid = call_("read_text_file_lines", {{"path", file}}).second;
  EXPECT_EQ(call_("read_text_file_lines_next", {{"rid", rid}}).second, "line1");
  EXPECT_EQ(call_("read_text_file_lines_next", {{"rid", rid}}).second, "line2");
  EXPECT_EQ(call_("read_text_file_lines_next", {{"rid", rid}}).second, nullptr);
  EXPECT_FALSE(call_("read_text_file_lines_next", {{"rid", rid}}).first);  // closed at the end
  // The folder holds only a.txt at this point.
  const auto [ok, entries] = call_("read_dir", {{"path", root_ + "/in"}});
  ASSERT_TRUE(ok);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["name"], "a.txt");
  EXPECT_TRUE(call_("remove", {{"path", file}}).first);
  EXPECT_FALSE(fs::exists(file));
  // After the remove, the system's error text is passed on to the page.
  const auto [missing_ok, missing] = call_("read_file", {{"path", file}});
  EXPECT_FALSE(missing_ok);
  EXPECT_NE(missing.get<std::string>().find("No such file or directory"), std::string::npos);
}

TEST_F(FsScope, WorksOnOpenFilesByResourceId) {
  const std::string file = root_ + "/in/b.bin";
  // create opens the file for writing and answers a resource id.
  const auto rid = call_("create", {{"path", file}}).second;
  // Writes bytes 104, 105, 33 and answers the count, 3.
  EXPECT_EQ(call_("write", {{"rid", rid}, {"data", {104, 105, 33}}}).second, 3);
  // whence 0 counts from the start, and the answer is the new offset.
  EXPECT_EQ(call_("seek", {{"rid", rid}, {"offset", 1}, {"whence", 0}}).second, 1);
  // Ten bytes are asked for from offset 1, but only the two bytes left are returned.
  EXPECT_EQ(call_("read", {{"rid", rid}, {"len", 10}}).second, Json({105, 33}));
  // Truncating to 2 keeps bytes 104 and 105, as fstat and the later read show.
  EXPECT_TRUE(call_("ftruncate", {{"rid", rid}, {"len", 2}}).first);
  EXPECT_EQ(call_("fstat", {{"rid", rid}}).second["size"], 2);
  // close answers null, and the id is no longer usable afterwards.
  EXPECT_EQ(call_("close", {{"rid", rid}}), std::make_pair(true, Json(nullptr)));
  EXPECT_FALSE(call_("read", {{"rid", rid}, {"len", 1}}).first);
  // open gives a new id for reading.
  const auto reader = call_("open", {{"path", file}}).second;
  EXPECT_EQ(call_("read", {{"rid", reader}, {"len", 10}}).second, Json({104, 105}));
  EXPECT_FALSE(call_("write", {{"rid", reader}, {"data", {1}}}).first);  // opened for reading only
}

// Every command the plug-in carries out takes the call, even with arguments it refuses.
TEST_F(FsScope, TakesEachOfItsCommands) {
  // The handler must take each of these 26 names, since call_ expects it to return true. Each then
  // rejects the call because the arguments are empty.
  for (const char* command :
       {"close", "copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read",
        "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove",
        "rename", "seek", "size", "stat", "truncate", "unwatch", "watch", "write", "write_file",
        "write_text_file"}) {
    EXPECT_FALSE(call_(command, Json::object()).first) << command;
  }
}

TEST_F(FsScope, RefusesMalformedArgumentsAndUnknownCommands) {
  // Refused: a missing path, a path that is not a string, and an id no open call gave.
  EXPECT_FALSE(call_("read_file", Json::object()).first);
  EXPECT_FALSE(call_("read_file", Json{{"path", 3}}).first);
  EXPECT_FALSE(call_("read", Json{{"rid", 99}, {"len", 4}}).first);
  // An unknown command makes the handler return false, so the caller can answer that the command
  // was not found. The record has an empty channel and no permission list.
  webframe::CallRecord record{{"plugin:fs|format_disk", Json::object(), "main", {}}, {}, std::nullopt};
  EXPECT_FALSE(call_.plugin.handler("format_disk", std::move(record), call_.host));
}

}  // namespace
