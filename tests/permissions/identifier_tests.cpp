/*
 * Checks how PermissionIdentifier::parse splits an identifier and which error kind it reports for
 * each broken rule, then checks the grant list that main_capability builds. A parsed identifier
 * exposes text, separator, manifest_key and name. The separator is the index of the last colon,
 * and it splits the text into the key before it and the name after it.
 */
#include <gtest/gtest.h>

#include <pelmo/config/permissions.hpp>

namespace {

using pelmo::config::IdentifierError;
using pelmo::config::PermissionIdentifier;

// One accepted identifier with the values parse must derive from it. A separator of 0 with an
// empty key marks text that has no colon at all, as in "plain".
struct ValidCase {
  std::string text;
  int separator;
  std::string_view manifest_key;
  std::string_view name;
};

TEST(PermissionIdentifier, AcceptsWellFormedIdentifiersAndFindsTheLastColon) {
  // At 3 + 113 = 116 bytes this is the longest text that is accepted; the 117-byte "fs:" plus 114
  // case in the next test is TooLong.
  const std::string longest = "fs:" + std::string(113, 'a');
  const ValidCase cases[] = {
      {"core:default", 4, "core", "default"},
      {"core:path:default", 9, "core:path", "default"},
      {"fs:default", 2, "fs", "default"},
      {"dialog:allow-open", 6, "dialog", "allow-open"},
      {"core:a:b:c", 8, "core:a:b", "c"},
      {"Fs2:Allow-9", 3, "Fs2", "Allow-9"},
      {"plain", 0, "", "plain"},
      {"webframe-plugin", 0, "", "webframe-plugin"},  // the reserved prefix needs its last '-'
      {longest, 2, "fs", std::string_view(longest).substr(3)},
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = PermissionIdentifier::parse(c.text);
    // ASSERT ends this iteration before value() is read on a failed parse, and prints the parser's
    // own message.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    EXPECT_EQ(parsed.value().text(), c.text);
    // For "core:a:b:c" the last colon is at index 8, so the key keeps its inner colons as
    // "core:a:b" and the name is "c".
    EXPECT_EQ(parsed.value().separator(), c.separator);
    EXPECT_EQ(parsed.value().manifest_key(), c.manifest_key);
    EXPECT_EQ(parsed.value().name(), c.name);
  }
}

// Each input breaks exactly one rule. The cases show extra colons accepted only after a "core"
// first segment, so "fs:a:b" and "corex:a:b" are ExtraColon, while a trailing colon and a trailing
// hyphen both give TrailingSeparator.
TEST(PermissionIdentifier, RefusesEachBrokenRuleWithItsOwnError) {
  const struct {
    std::string text;
    IdentifierError error;
  } cases[] = {
      {"", IdentifierError::Empty},
      {"fs:" + std::string(114, 'a'), IdentifierError::TooLong},
      {"fs:allow_read", IdentifierError::InvalidByte},
      {"fs:allow read", IdentifierError::InvalidByte},
      {"dialog:\xc3\xb6pen", IdentifierError::InvalidByte},
      {std::string("fs:a\0b", 6), IdentifierError::InvalidByte},
      {"fs/allow", IdentifierError::InvalidByte},
      {"-fs:open", IdentifierError::InvalidFirstByte},
      {":fs", IdentifierError::InvalidFirstByte},
      {"fs:a:b", IdentifierError::ExtraColon},
      {"corex:a:b", IdentifierError::ExtraColon},
      {"fs-:open", IdentifierError::HyphenBesideColon},
      {"fs:-open", IdentifierError::HyphenBesideColon},
      {"fs:", IdentifierError::TrailingSeparator},
      {"core:", IdentifierError::TrailingSeparator},
      {"fs:open-", IdentifierError::TrailingSeparator},
      {"webframe-plugin-fs:open", IdentifierError::ReservedPrefix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = PermissionIdentifier::parse(c.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, c.error);
    // Every failure must carry a readable message as well as its kind.
    EXPECT_FALSE(parsed.error().text.empty());
  }
}

TEST(PermissionIdentifier, ErrorTextNamesTheIdentifierWithUnprintableBytesEscaped) {
  // The explicit length of 6 builds the string byte for byte, and the newline sits at index 4.
  const auto parsed = PermissionIdentifier::parse(std::string("fs:a\nb", 6));
  ASSERT_FALSE(parsed.has_value());
  // The newline is written as a backslash, 'x' and two lowercase hex digits, so the message stays
  // on one line.
  EXPECT_EQ(parsed.error().text,
            "permission identifier \"fs:a\\x0ab\" holds a byte other than an ASCII letter, digit, "
            "'-' or ':' at index 4");
}

TEST(MainCapability, GrantsTheWindowItsPermissionsInGrantOrder) {
  const pelmo::config::Capability capability = pelmo::config::main_capability();
  EXPECT_EQ(capability.identifier, "main-capability");
  EXPECT_EQ(capability.description, "Capability for the main window");
  EXPECT_TRUE(capability.local);
  EXPECT_FALSE(capability.remote);
  EXPECT_FALSE(capability.platforms);
  EXPECT_EQ(capability.windows, std::vector<std::string_view>{"main"});
  EXPECT_TRUE(capability.webviews.empty());

  // Each pair holds the identifier text and its expected last-colon index, in the order the
  // capability grants them; for example, "core:resources:default" splits at 14.
  const std::pair<std::string_view, int> expected[] = {
      {"core:default", 4},        {"core:path:default", 9},   {"core:event:default", 10},
      {"core:window:default", 11}, {"core:app:default", 8},    {"core:resources:default", 14},
      {"core:menu:default", 9},   {"core:tray:default", 9},   {"dialog:default", 6},
      {"dialog:allow-open", 6},   {"fs:default", 2},          {"fs:allow-read-file", 2},
      {"fs:allow-write-file", 2}, {"fs:allow-read-dir", 2},   {"fs:allow-create", 2},
      {"fs:allow-mkdir", 2},      {"fs:allow-exists", 2},     {"fs:allow-read", 2},
      {"fs:allow-write", 2},      {"shell:default", 5},       {"shell:allow-open", 5},
  };
  // The size is checked first with ASSERT, so the indexed loop cannot read past the grant list.
  ASSERT_EQ(capability.permissions.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(capability.permissions[i].identifier.text(), expected[i].first);
    EXPECT_EQ(capability.permissions[i].identifier.separator(), expected[i].second);
    // No grant in the main capability carries its own scope.
    EXPECT_FALSE(capability.permissions[i].scope);
  }
}

}  // namespace
