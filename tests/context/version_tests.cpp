/*
 * Checks the version type's parsing, printing, refusal messages and ordering, using table-driven
 * cases where SCOPED_TRACE tags each failure with the text under test. Parsing is checked both
 * ways, so each accepted text must print back byte for byte. Precedence is checked on an ordered
 * chain and apart from equality, because build metadata affects one and not the other.
 */
#include <gtest/gtest.h>

#include "pelmo/config/semver.hpp"

namespace pelmo::config {
namespace {

// Each case takes the five parts in the order major, minor, patch, pre-release, build.
TEST(Version, ParsesEveryPart) {
  struct Case {
    const char* text;
    Version expected;
  };
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.2.3+build.007", {1, 2, 3, "", "build.007"}},
      {"1.0.0-x-y.0+exp.sha-5114f85", {1, 0, 0, "x-y.0", "exp.sha-5114f85"}},
      {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  // The round-trip check means parse must keep identifiers as written. For example, "build.007"
  // keeps its leading zeros, which are allowed in build metadata but refused in a numeric
  // pre-release identifier such as "-01".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Version v = Version::parse(c.text);
    EXPECT_EQ(v, c.expected);
    EXPECT_EQ(v.to_string(), c.text);
  }
}

// Each reason only has to appear somewhere in the message. The last case is one more than the
// largest unsigned 64-bit value that the accepting test parses.
TEST(Version, RefusesMalformedText) {
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {"1.2", "three numbers"},
      {"1.2.3.4", "three numbers"},
      {"01.2.3", "leading zero"},
      {"1.02.3", "leading zero"},
      {"1.2.3-01", "leading zero"},
      {"1.2.3-", "empty pre-release"},
      {"1.2.3-a..b", "empty pre-release"},
      {"1.2.3+", "empty build"},
      {"1.2.3-a_b", "invalid character"},
      {"v1.2.3", "not a number"},
      {" 1.2.3", "not a number"},
      {"1.2.x", "not a number"},
      {"18446744073709551616.0.0", "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Version::parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const VersionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(Version, PrecedenceFollowsTheStandardChain) {
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                         "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0",
                         "1.0.1",       "1.1.0",         "2.0.0"};
  // The loop compares each neighbour pair both ways: 11 entries give 10 pairs. The pairs include
  // beta.2 before beta.11, which is a numeric comparison, and alpha.1 before alpha.beta, where
  // numeric sorts below alphanumeric.
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    SCOPED_TRACE(chain[i]);
    EXPECT_EQ(precedence(Version::parse(chain[i]), Version::parse(chain[i + 1])), std::strong_ordering::less);
    EXPECT_EQ(precedence(Version::parse(chain[i + 1]), Version::parse(chain[i])), std::strong_ordering::greater);
  }
  // Build metadata does not count for precedence, but the values differ.
  EXPECT_EQ(precedence(Version::parse("1.0.0+a"), Version::parse("1.0.0+b")), std::strong_ordering::equal);
  // Equality compares build metadata as well, so "+a" and "+b" are equal in precedence yet unequal
  // as values.
  EXPECT_NE(Version::parse("1.0.0+a"), Version::parse("1.0.0+b"));
}

}  // namespace
}  // namespace pelmo::config
