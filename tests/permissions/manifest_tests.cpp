/*
 * Checks the manifest data returned by build_manifests. It covers how many manifests, permissions
 * and sets there are, the order the maps walk in, the naming rule of command pairs, and the
 * command lists and path scopes of the fs, opener and shell entries. It also checks the OrderedMap
 * and ScopeValue types those entries are built from. The helpers look entries up by key and
 * flatten maps and text lists into vectors, so a whole sequence compares with one EXPECT_EQ. Every
 * test reads one shared ManifestMap built on first use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <pelmo/config/permissions.hpp>

namespace {

using namespace pelmo::config;
using webframe::Json;

// The function-local static builds the manifests once, on the first call, and every later test
// reads that same map.
const ManifestMap& manifests() {
  static const ManifestMap map = build_manifests();
  return map;
}

// Throws on an unknown key, so a missing manifest fails the test with its name instead of
// dereferencing null.
const PermissionManifest& manifest(std::string_view key) {
  const PermissionManifest* m = manifests().get(key);
  if (m == nullptr) throw std::runtime_error("no manifest " + std::string(key));
  return *m;
}

// Does the same as manifest one level down: the permission must exist in the named manifest,
// otherwise a runtime_error names the identifier.
const Permission& permission(std::string_view key, std::string_view id) {
  const Permission* p = manifest(key).permissions.get(id);
  if (p == nullptr) throw std::runtime_error("no permission " + std::string(id));
  return *p;
}

// Copies a TextList into a vector so it compares with EXPECT_EQ and prints on failure.
std::vector<std::string_view> list(TextList texts) { return {texts.begin(), texts.end()}; }

// Collects a map's keys in its walk order, which lets tests assert that order itself.
template <class Map>
std::vector<std::string_view> keys(const Map& map) {
  std::vector<std::string_view> out;
  for (const auto& [key, value] : map) out.push_back(key);
  return out;
}

// An absent scope becomes JSON null rather than an empty array, so a comparison can tell "no
// scope" apart from "empty scope".
Json json(const std::optional<std::vector<ScopeValue>>& scope) {
  return scope ? Json(*scope) : Json(nullptr);
}

// Rows are listed in the order the map must walk. "core" comes first because it is a prefix of
// every "core:" key, and "dialog" follows all the "core:" keys because 'c' sorts before 'd'.
TEST(Manifests, HoldTheFourteenManifestsInKeyOrderWithTheirCounts) {
  const struct {
    std::string_view key;
    std::size_t permissions, sets, default_members;
  } expected[] = {
      {"core", 0, 0, 9},        {"core:app", 28, 0, 7},   {"core:event", 8, 0, 4},
      {"core:image", 10, 0, 5}, {"core:menu", 44, 0, 22}, {"core:path", 16, 0, 8},
      {"core:resources", 2, 0, 1}, {"core:tray", 22, 0, 11}, {"core:webview", 36, 0, 4},
      {"core:window", 152, 0, 26}, {"dialog", 10, 0, 5},   {"fs", 136, 151, 3},
      {"opener", 7, 0, 3},      {"shell", 10, 0, 1},
  };
  ASSERT_EQ(manifests().size(), std::size(expected));
  std::size_t i = 0;
  for (const auto& [key, m] : manifests()) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key, expected[i].key);
    EXPECT_EQ(m.permissions.size(), expected[i].permissions);
    EXPECT_EQ(m.permission_sets.size(), expected[i].sets);
    // This uses ASSERT because the lines after it dereference the default set.
    ASSERT_TRUE(m.default_permission);
    EXPECT_EQ(m.default_permission->identifier, "default");
    EXPECT_EQ(m.default_permission->description, "");
    EXPECT_EQ(m.default_permission->permissions.size(), expected[i].default_members);
    EXPECT_FALSE(m.global_scope_schema);
    ++i;
  }
}

// Every permission follows the data model: keyed by its own identifier, no
// description, platforms, number or deny scope; every set has the empty
// description; every member of a default set exists.
TEST(Manifests, EveryEntryIsWellFormedAndEveryDefaultMemberExists) {
  // Counts the permissions whose allow scope is present, such as the fs path scopes and opener's
  // allow-default-urls; across all manifests the total must be 76.
  std::size_t with_allow_scope = 0;
  for (const auto& [key, m] : manifests()) {
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(std::string(key) + ":" + std::string(id));
      EXPECT_EQ(id, p.identifier);
      EXPECT_FALSE(p.description);
      EXPECT_FALSE(p.platforms);
      EXPECT_FALSE(p.version);
      EXPECT_FALSE(p.scope.deny);
      with_allow_scope += p.scope.allow.has_value();
    }
    for (const auto& [id, set] : m.permission_sets) {
      EXPECT_EQ(id, set.identifier);
      EXPECT_EQ(set.description, "");
      // Set members must name permissions of the same manifest, not other sets.
      for (const std::string_view member : set.permissions) EXPECT_TRUE(m.permissions.contains(member)) << member;
    }
    for (const std::string_view member : m.default_permission->permissions) {
      SCOPED_TRACE(std::string(key) + " default member " + std::string(member));
      // The "core" default set points into other manifests. "core:path:default" loses everything
      // from its last colon, leaving "core:path", which must be a manifest key.
      if (key == "core") {
        const std::string_view target = member.substr(0, member.rfind(':'));
        EXPECT_TRUE(member.ends_with(":default") && manifests().contains(target));
      } else {
        // In every other manifest, a default member may name either a permission or a set of that
        // same manifest.
        EXPECT_TRUE(m.permissions.contains(member) || m.permission_sets.contains(member));
      }
    }
  }
  EXPECT_EQ(with_allow_scope, 76u);
}

// Turns a command into the spelling used in identifiers; for example, "read_text_file" becomes
// "read-text-file".
std::string kebab(std::string_view command) {
  std::string name(command);
  std::ranges::replace(name, '_', '-');
  return name;
}

// The manifests that declare only command pairs: "allow-x" allows exactly x
// and "deny-x" denies exactly x, with x's "_" written as "-", and each
// command has both.
TEST(Manifests, PairManifestsFollowTheNamingRule) {
  // "core", "fs" and "opener" are left out: "core" holds no permissions, and the other two hold
  // entries that are not command pairs.
  for (const std::string_view key : {"core:app", "core:event", "core:image", "core:menu", "core:path",
                                     "core:resources", "core:tray", "core:webview", "core:window",
                                     "dialog", "shell"}) {
    const PermissionManifest& m = manifest(key);
    std::size_t allows = 0;
    for (const auto& [id, p] : m.permissions) {
      SCOPED_TRACE(std::string(key) + ":" + std::string(id));
      EXPECT_FALSE(p.scope.allow);
      // Any identifier that does not start with "allow-" is treated as a deny, so a name of any
      // third kind fails the single-command checks below.
      const bool allow = id.starts_with("allow-");
      const TextList own = allow ? p.commands.allow : p.commands.deny;
      const TextList other = allow ? p.commands.deny : p.commands.allow;
      // This uses ASSERT because own[0] is read next.
      ASSERT_EQ(own.size(), 1u);
      EXPECT_TRUE(other.empty());
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + kebab(own[0]));
      if (allow) {
        ++allows;
        // The partner is checked only from the allow side. Together with the count below, this
        // gives a one-to-one pairing: every allow has its deny, and there are as many denies as
        // allows.
        EXPECT_TRUE(m.permissions.contains("deny-" + kebab(own[0])));
      }
    }
    // Twice the allow count equals the total only when the deny- entries are exactly as many as
    // the allow- entries.
    EXPECT_EQ(allows * 2, m.permissions.size()) << key;
  }
}

// Each row names two keys of one map that must walk in that order, placed at the tricky points of
// byte order. A key comes before its own extension ("allow-remove" before "allow-remove-at"), and
// '-' (0x2D) comes before letters ("allow-set-max-size" before "allow-set-maximizable",
// "scope-temp-recursive" before "scope-template").
TEST(Manifests, MapsWalkInByteOrder) {
  const struct {
    std::string_view manifest, earlier, later;
  } cases[] = {
      {"core:menu", "allow-remove", "allow-remove-at"},
      {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
      {"core:menu", "allow-text", "deny-append"},
      {"core:window", "allow-set-max-size", "allow-set-maximizable"},
      {"core:app", "allow-version", "allow-webframe-version"},
      {"dialog", "allow-open", "allow-save"},
      {"fs", "allow-read-text-file", "allow-read-text-file-lines"},
      {"fs", "allow-read-text-file-lines", "allow-read-text-file-lines-next"},
      {"fs", "allow-write-text-file", "create-app-specific-dirs"},
      {"fs", "create-app-specific-dirs", "deny-copy-file"},
      {"fs", "scope", "scope-app"},
      {"fs", "scope-app-recursive", "scope-appcache"},
      {"fs", "scope-temp-recursive", "scope-template"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.earlier) + " < " + std::string(c.later));
    const auto ids = keys(manifest(c.manifest).permissions);
    const auto earlier = std::ranges::find(ids, c.earlier);
    const auto later = std::ranges::find(ids, c.later);
    ASSERT_NE(earlier, ids.end());
    ASSERT_NE(later, ids.end());
    // Iterators into the same vector compare by position, so this asserts the index order.
    EXPECT_LT(earlier, later);
  }
  // "core:menu" has all 22 "allow-" before its first "deny-".
  const auto menu = keys(manifest("core:menu").permissions);
  // Indices 21 and 22 are the last allow and the first deny among the 44 keys.
  EXPECT_TRUE(menu[21].starts_with("allow-") && menu[22].starts_with("deny-"));
  EXPECT_EQ(keys(manifests()).front(), "core");
  // "core:window" is the tenth key, after "core" and the eight other "core:" manifests.
  EXPECT_EQ(keys(manifests())[9], "core:window");
  EXPECT_EQ(keys(manifests()).back(), "shell");
}

// Default-set members are compared in their declared order, not sorted. "core:path:default"
// precedes "core:event:default", which byte order would reverse.
TEST(Manifests, DefaultSetsKeepTheirDeclaredOrder) {
  using V = std::vector<std::string_view>;
  const struct {
    std::string_view manifest;
    V members;
  } cases[] = {
      {"core",
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
        "core:tray:default"}},
      {"core:app",
       {"allow-version", "allow-name", "allow-webframe-version", "allow-identifier",
        "allow-bundle-type", "allow-register-listener", "allow-remove-listener"}},
      {"core:webview",
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
        "allow-internal-toggle-devtools"}},
      {"dialog", {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
      {"fs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
      {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
      {"shell", {"allow-open"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list(manifest(c.manifest).default_permission->permissions), c.members) << c.manifest;
  }
  const V window = list(manifest("core:window").default_permission->permissions);
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  // core:window's default set grants "allow-internal-toggle-maximize" but not
  // "allow-toggle-maximize".
  EXPECT_EQ(std::count(window.begin(), window.end(), "allow-toggle-maximize"), 0);
  const V menu = list(manifest("core:menu").default_permission->permissions);
  // "windows" sorts after "help" by bytes, so this order can only come from the declared order.
  EXPECT_LT(std::ranges::find(menu, "allow-set-as-windows-menu-for-nsapp"),
            std::ranges::find(menu, "allow-set-as-help-menu-for-nsapp"));
}

// Lists every fs key in walk order. The 136 entries are 25 allow-, 27 deny-, 76 scope, five read-,
// two write- and create-app-specific-dirs.
TEST(FsManifest, HoldsExactlyTheDeclaredPermissionsInMapOrder) {
  const std::vector<std::string_view> expected = {
      "allow-copy-file", "allow-create", "allow-exists", "allow-fstat", "allow-ftruncate",
      "allow-lstat", "allow-mkdir", "allow-open", "allow-read", "allow-read-dir", "allow-read-file",
      "allow-read-text-file", "allow-read-text-file-lines", "allow-read-text-file-lines-next",
      "allow-remove", "allow-rename", "allow-seek", "allow-size", "allow-stat", "allow-truncate",
      "allow-unwatch", "allow-watch", "allow-write", "allow-write-file", "allow-write-text-file",
      "create-app-specific-dirs", "deny-copy-file", "deny-create", "deny-exists", "deny-fstat",
      "deny-ftruncate", "deny-lstat", "deny-mkdir", "deny-open", "deny-read", "deny-read-dir",
      "deny-read-file", "deny-read-text-file", "deny-read-text-file-lines",
      "deny-read-text-file-lines-next", "deny-remove", "deny-rename", "deny-seek", "deny-size",
      "deny-stat", "deny-truncate", "deny-unwatch", "deny-watch", "deny-webview-data-linux",
      "deny-webview-data-windows", "deny-write", "deny-write-file", "deny-write-text-file",
      "read-all", "read-app-specific-dirs-recursive", "read-dirs", "read-files", "read-meta",
      "scope", "scope-app", "scope-app-index", "scope-app-recursive", "scope-appcache",
      "scope-appcache-index", "scope-appcache-recursive", "scope-appconfig",
      "scope-appconfig-index", "scope-appconfig-recursive", "scope-appdata", "scope-appdata-index",
      "scope-appdata-recursive", "scope-applocaldata", "scope-applocaldata-index",
      "scope-applocaldata-recursive", "scope-applog", "scope-applog-index",
      "scope-applog-recursive", "scope-audio", "scope-audio-index", "scope-audio-recursive",
      "scope-cache", "scope-cache-index", "scope-cache-recursive", "scope-config",
      "scope-config-index", "scope-config-recursive", "scope-data", "scope-data-index",
      "scope-data-recursive", "scope-desktop", "scope-desktop-index", "scope-desktop-recursive",
      "scope-document", "scope-document-index", "scope-document-recursive", "scope-download",
      "scope-download-index", "scope-download-recursive", "scope-exe", "scope-exe-index",
      "scope-exe-recursive", "scope-font", "scope-font-index", "scope-font-recursive",
      "scope-home", "scope-home-index", "scope-home-recursive", "scope-localdata",
      "scope-localdata-index", "scope-localdata-recursive", "scope-log", "scope-log-index",
      "scope-log-recursive", "scope-picture", "scope-picture-index", "scope-picture-recursive",
      "scope-public", "scope-public-index", "scope-public-recursive", "scope-resource",
      "scope-resource-index", "scope-resource-recursive", "scope-runtime", "scope-runtime-index",
      "scope-runtime-recursive", "scope-temp", "scope-temp-index", "scope-temp-recursive",
      "scope-template", "scope-template-index", "scope-template-recursive", "scope-video",
      "scope-video-index", "scope-video-recursive", "write-all", "write-files",
  };
  EXPECT_EQ(keys(manifest("fs").permissions), expected);
  // Keys use hyphens only, so the underscore spelling of a command is never a key.
  EXPECT_FALSE(manifest("fs").permissions.contains("read_file"));
}

// Commands keep their underscores. Some allow lists are wider than their deny partner:
// allow-write-file also allows open and write, while deny-write-file denies only write_file. The
// grouped read- and write- entries each list many commands.
TEST(FsManifest, CommandListsIncludingTheWiderAndGroupedOnes) {
  using V = std::vector<std::string_view>;
  const struct {
    std::string_view id;
    V allow, deny;
  } cases[] = {
      {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}},
      {"deny-read-text-file-lines", {}, {"read_text_file_lines"}},
      {"allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}},
      {"allow-write-file", {"write_file", "open", "write"}, {}},
      {"deny-write-file", {}, {"write_file"}},
      {"allow-copy-file", {"copy_file"}, {}},
      {"deny-write-text-file", {}, {"write_text_file"}},
      {"create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}},
      {"read-app-specific-dirs-recursive",
       {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "exists", "scope-app-recursive"},
       {}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}},
      {"read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch", "unwatch"},
       {}},
      {"read-files",
       {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"},
       {}},
      {"write-all",
       {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
        "write_file", "write_text_file"},
       {}},
      {"write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"},
       {}},
      // Allow, deny and admit nothing.
      {"deny-webview-data-linux", {}, {}},
      {"deny-webview-data-windows", {}, {}},
      {"scope", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Permission& p = permission("fs", c.id);
    EXPECT_EQ(list(p.commands.allow), c.allow);
    EXPECT_EQ(list(p.commands.deny), c.deny);
    EXPECT_FALSE(p.scope.allow);  // absent, not an empty list
  }
}

TEST(FsManifest, PathScopesAsJson) {
  const struct {
    std::string_view id;
    const char* json;
  } cases[] = {
      {"scope-exe-index", R"([{"path":"$EXE"}])"},
      {"scope-log-recursive", R"([{"path":"$LOG"},{"path":"$LOG/**"}])"},
      {"scope-applog", R"([{"path":"$APPLOG"},{"path":"$APPLOG/*"}])"},
      {"scope-appcache", R"([{"path":"$APPCACHE"},{"path":"$APPCACHE/*"}])"},
      {"scope-applocaldata-recursive", R"([{"path":"$APPLOCALDATA"},{"path":"$APPLOCALDATA/**"}])"},
      {"scope-app-index",
       R"([{"path":"$APPCONFIG"},{"path":"$APPDATA"},{"path":"$APPLOCALDATA"},{"path":"$APPCACHE"},{"path":"$APPLOG"}])"},
      {"scope-app",
       R"([{"path":"$APPCONFIG"},{"path":"$APPCONFIG/*"},{"path":"$APPDATA"},{"path":"$APPDATA/*"},
           {"path":"$APPLOCALDATA"},{"path":"$APPLOCALDATA/*"},{"path":"$APPCACHE"},{"path":"$APPCACHE/*"},
           {"path":"$APPLOG"},{"path":"$APPLOG/*"}])"},
      {"scope-app-recursive",
       R"([{"path":"$APPCONFIG"},{"path":"$APPCONFIG/**"},{"path":"$APPDATA"},{"path":"$APPDATA/**"},
           {"path":"$APPLOCALDATA"},{"path":"$APPLOCALDATA/**"},{"path":"$APPCACHE"},{"path":"$APPCACHE/**"},
           {"path":"$APPLOG"},{"path":"$APPLOG/**"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Permission& p = permission("fs", c.id);
    // Path-scope permissions carry no commands at all.
    EXPECT_TRUE(p.commands.allow.empty() && p.commands.deny.empty());
    EXPECT_EQ(json(p.scope.allow), Json::parse(c.json));
  }
}

// Each fs set joins one access permission with one path-scope permission, in that order.
TEST(FsManifest, SetsPairAnAccessPermissionWithAPathScope) {
  using V = std::vector<std::string_view>;
  const PermissionManifest& fs = manifest("fs");
  const struct {
    std::string_view id;
    V members;
  } cases[] = {
      {"allow-app-meta", {"read-meta", "scope-app-index"}},
      {"allow-app-meta-recursive", {"read-meta", "scope-app-recursive"}},
      {"allow-app-read", {"read-all", "scope-app"}},
      {"allow-app-write-recursive", {"write-all", "scope-app-recursive"}},
      {"allow-exe-read", {"read-all", "scope-exe"}},
      {"allow-exe-meta", {"read-meta", "scope-exe-index"}},
      {"allow-temp-write", {"write-all", "scope-temp"}},
      {"allow-template-read-recursive", {"read-all", "scope-template-recursive"}},
      {"allow-video-write-recursive", {"write-all", "scope-video-recursive"}},
      {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
  };
  for (const auto& c : cases) {
    const PermissionSet* set = fs.permission_sets.get(c.id);
    ASSERT_NE(set, nullptr) << c.id;
    EXPECT_EQ(list(set->permissions), c.members) << c.id;
  }
  const auto ids = keys(fs.permission_sets);
  EXPECT_EQ(ids.front(), "allow-app-meta");
  // The 151 sets walk with "deny-default" last at index 150, because 'd' sorts after 'a', so index
  // 149 holds the last allow- set.
  EXPECT_EQ(ids[149], "allow-video-write-recursive");
  EXPECT_EQ(ids.back(), "deny-default");
  // Names that fit the pattern but are not declared must be absent. fs has no set called "default"
  // because its default lives in default_permission.
  for (const std::string_view missing : {"default", "allow-downloads-read", "allow-app-meta-index",
                                         "allow-exe-read-write", "deny-exe-read"}) {
    EXPECT_FALSE(fs.permission_sets.contains(missing)) << missing;
  }
}

// opener's allow-default-urls grants only a scope of four URL patterns and no commands; neither
// opener nor shell holds any sets.
TEST(OpenerAndShell, UrlScopeAndCommands) {
  const Permission& urls = permission("opener", "allow-default-urls");
  EXPECT_TRUE(urls.commands.allow.empty() && urls.commands.deny.empty());
  EXPECT_EQ(json(urls.scope.allow),
            Json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_FALSE(urls.scope.deny);
  EXPECT_EQ(list(permission("opener", "allow-open-path").commands.allow), std::vector<std::string_view>{"open_path"});
  EXPECT_EQ(list(permission("opener", "deny-open-path").commands.deny), std::vector<std::string_view>{"open_path"});
  EXPECT_TRUE(manifest("opener").permission_sets.empty());
  EXPECT_TRUE(manifest("shell").permission_sets.empty());
  EXPECT_TRUE(permission("shell", "allow-stdin-write").commands.allow[0] == "stdin_write");
}

// insert returns the value it replaced, or an empty optional for a new key.
TEST(OrderedMap, OrdersKeysByUnsignedBytesAndReplacesOnASecondInsert) {
  OrderedMap<std::string, int> map;
  // Every key here is new, so each insert returns an empty optional.
  for (const char* key : {"b", "\xc3\xa9", "a_b", "a", "ab", "a-b", "Z"}) EXPECT_FALSE(map.insert(key, 1));
  // A second insert of "a-b" hands back the old 1 and stores 2.
  EXPECT_EQ(map.insert("a-b", 2), std::optional<int>(1));
  EXPECT_EQ(*map.get(std::string_view("a-b")), 2);
  // Keys compare as unsigned bytes. "Z" (0x5A) comes before "a", "a" before its extension "a-b",
  // and '-' (0x2D) before '_' (0x5F) before 'b'. The bytes above 0x7F come last, where a signed
  // char comparison would put them first.
  EXPECT_EQ(keys(map), (std::vector<std::string_view>{"Z", "a", "a-b", "a_b", "ab", "b", "\xc3\xa9"}));
}

// Builds one value of each kind and checks its JSON conversion.
TEST(ScopeValue, JsonFormOfEachKind) {
  ScopeValue::Map inner;
  inner.insert("b", ScopeValue::boolean(true));
  inner.insert("a", ScopeValue());
  ScopeValue::Map outer;
  outer.insert("path", ScopeValue::text("$HOME/*"));
  outer.insert("list", ScopeValue::list({ScopeValue::integer(-3), ScopeValue::integer(7),
                                         ScopeValue::floating(0.5), ScopeValue::map(std::move(inner))}));
  const Json value = ScopeValue::map(std::move(outer));
  // Map keys come out sorted ("list" before "path", "a" before "b") whatever the insert order, and
  // a default-constructed ScopeValue becomes null.
  EXPECT_EQ(value, Json::parse(R"({"list":[-3,7,0.5,{"a":null,"b":true}],"path":"$HOME/*"})"));
  // A negative integer stays a signed JSON number, while a non-negative one converts as unsigned.
  EXPECT_TRUE(value["list"][0].is_number_integer() && !value["list"][0].is_number_unsigned());
  EXPECT_TRUE(value["list"][1].is_number_unsigned());
  EXPECT_TRUE(value["list"][2].is_number_float());
  // The most negative 64-bit value round-trips without overflow.
  EXPECT_EQ(Json(ScopeValue::integer(INT64_MIN)).get<std::int64_t>(), INT64_MIN);
  // floating refuses values that JSON cannot hold, throwing domain_error for NaN and infinity.
  EXPECT_THROW(ScopeValue::floating(NAN), std::domain_error);
  EXPECT_THROW(ScopeValue::floating(INFINITY), std::domain_error);
}

}  // namespace
