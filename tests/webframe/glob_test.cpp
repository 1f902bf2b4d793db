// The glob matcher that labels, the local-file scheme's scope and the fs
// plug-in's scope share.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "webframe/glob.hpp"

namespace {

using namespace std::string_view_literals;
using webframe::Glob;

// Each pattern is parsed once and then matched against the whole label. "main" therefore does not
// match "main-2", and a star may match nothing, as in "main-".
TEST(Glob, MatchesWholeLabelsCaseSensitively) {
  // 402 characters, so a leading literal followed by a star must still match a long label.
  const std::string long_label = "w-" + std::string(400, 'x');
  const struct {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "main-2", false},
      {"main", "", false},
      {"main-*", "main-2", true},
      {"main-*", "main-", true},
      {"main-*", "Main-2", false},
      {"main-*", std::string_view("main-\0x", 7), false},
      {"win?", "win1", true},
      {"win?", "win12", false},
      {"win[0-9]", "win5", true},
      {"win[!0-9]", "win5", false},
      {"[[:alpha:]]*", "a1", true},
      {"a\\*", "a*", true},
      {"a\\*", "ab", false},
      {"w-*", long_label, true},
      {"*", "", true},
  };
  for (const auto& c : cases) {
    // Names the failing pattern and label in any assertion below.
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.label));
    const auto compiled = Glob::parse(c.pattern);
    ASSERT_TRUE(compiled.has_value());
    EXPECT_EQ(compiled->matches(c.label), c.matches);
  }
  // Each of these fails to parse: an unclosed bracket, a trailing backslash, an unknown or
  // unterminated character class, or a NUL inside the pattern.
  const std::string_view malformed[] = {"[", "main[", "a[b", "main\\", "[[:foo:]]", "[[:alpha]", "a\0b"sv};
  for (const std::string_view bad : malformed) {
    const auto compiled = Glob::parse(bad);
    ASSERT_FALSE(compiled.has_value()) << bad;
    // A refused pattern still carries a non-empty message in its error.
    EXPECT_FALSE(compiled.error().text.empty());
  }
}

// One "*" stays within a folder; a pattern with "**" crosses folders, and the
// one-shot form admits nothing for a malformed pattern.
TEST(Glob, MatchesPathsFolderByFolder) {
  const struct {
    std::string_view pattern;
    std::string_view path;
    bool matches;
  } cases[] = {
      {"**", "/", true},
      {"**", "/etc/passwd", true},
      {"/home/*", "/home/a", true},
      {"/home/*", "/home/a/b", false},
      {"/home/*", "/home", false},
      {"/home/*", "/home/.hidden", true},
      {"/home/**", "/home/a/b/c", true},
      {"/home/**", "/homeless/a", false},
      {"/in/private*", "/in/private.ts", true},
      {"/in/private*", "/in/private/x", false},
      {"/in/?", "/in//", false},
      {"/in/[!a]", "/in//", false},
      {"/home/user", "/home/user", true},
      {"/home/user", "/home/user/", false},
      {"/home/[", "/home/[", false},
      {"/home/*", std::string_view("/home/a\0/b", 10), false},
  };
  // glob_matches parses and matches in one call. "/home/[" cannot be parsed, so it refuses even
  // the identical path. In "/in//" the "?" and "[!a]" never match the slash.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.path));
    EXPECT_EQ(webframe::glob_matches(c.pattern, c.path), c.matches);
  }
}

}  // namespace
