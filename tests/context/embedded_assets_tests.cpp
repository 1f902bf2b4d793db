/*
 * Tests the embedded asset table. Much of it uses a fixture table made at build time from a page
 * folder, which is looked up, iterated and decompressed. SipHash output is compared with known
 * values, and lookups on damaged Brotli streams must answer nothing. The rest covers the generator
 * tools: collecting files, finding a hash layout, compressing, and writing the table's source.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "embed_assets.hpp"
#include "pelmo/config/embedded_assets.hpp"
#include "pelmo/config/siphash.hpp"

namespace pelmo::config {
// Generated at build time from fixtures/page by the embedded-file generator.
const EmbeddedAssetTables& fixture_asset_tables();

namespace {

namespace fs = std::filesystem;
// The fixtures folder is a path given by a compile definition.
const fs::path kFixtures = PELMO_CONTEXT_FIXTURES;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(SipHash, MatchesReferenceOutputs) {
  // Key 00..0f; the published SipHash-2-4 outputs for the empty and the 15-byte message.
  const std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  std::string fifteen;
  // Bytes 0 to 14, one short of two 8-byte blocks, so the tail of the message is hashed through
  // the final partial block.
  for (char c = 0; c < 15; ++c) fifteen += c;
  EXPECT_EQ((siphash64<2, 4>(k0, k1, "")), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ((siphash64<2, 4>(k0, k1, fifteen)), 0xa129ca6149be45e5ULL);
  // The 128-bit form returns its two 64-bit halves as first and second.
  const SipHash128 h = siphash128<2, 4>(k0, k1, "");
  EXPECT_EQ(h.first, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(h.second, 0x930255c71472f66dULL);
  // SipHash-1-3 with a zero key, as other implementations of the 1-3 rounds give it.
  EXPECT_EQ((siphash64<1, 3>(0, 0, "hello world")), static_cast<std::uint64_t>(-5642461784034726774LL));
  // Seventeen bytes: two full blocks and one byte left over.
  EXPECT_EQ((siphash64<1, 3>(0, 0, "abcdefghijklmnopq")), 7044894726457044172ULL);
}

class FixtureTable : public ::testing::Test {
 protected:
  // Each test makes its own EmbeddedAssets over the one generated table.
  const EmbeddedAssets assets{fixture_asset_tables()};
  const fs::path page = kFixtures / "page";
};

TEST_F(FixtureTable, GetAnswersEveryFileDecompressed) {
  const auto index = assets.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, read_bytes(page / "index.html"));
  for (const char* key : {"/assets/index-fixture.js", "/assets/index-fixture.css", "/assets/badge.svg",
                          "/assets/bytes.bin", "/mark.svg"}) {
    SCOPED_TRACE(key);
    const auto bytes = assets.get(key);
    ASSERT_TRUE(bytes);
    // Keys start with '/', so dropping that first character gives the path under the page folder.
    EXPECT_EQ(*bytes, read_bytes(page / std::string(key).substr(1)));
  }
}

TEST_F(FixtureTable, GetAnswersNothingForKeysNotStored) {
  // Lookup is exact: the wrong length or case, a missing leading slash, a trailing slash, a bare
  // folder and the empty key all answer nothing.
  for (const char* key : {"/index.htm", "index.html", "", "/INDEX.HTML", "/index.html/", "/assets/"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key));
  }
}

// Tries "/index.h" plus two letters plus "l" until one lands on the same slot as "/index.html".
// Because the impostor also has the same length, get must compare the stored key itself to reject
// it.
TEST_F(FixtureTable, KeyOfSameLengthLandingOnAnotherKeysSlotIsAbsent) {
  const auto& files = fixture_asset_tables().files;
  const auto target = files.slot("/index.html");
  ASSERT_TRUE(target);
  std::string impostor;
  for (char a = 'a'; a <= 'z' && impostor.empty(); ++a) {
    for (char b = 'a'; b <= 'z' && impostor.empty(); ++b) {
      std::string candidate = "/index.h";
      candidate += a;
      candidate += b;
      candidate += 'l';
      if (candidate != "/index.html" && files.slot(candidate) == target) impostor = candidate;
    }
  }
  // Some two-letter pair must collide, or the rest of the test would prove nothing.
  ASSERT_FALSE(impostor.empty());
  EXPECT_EQ(impostor.size(), std::string_view("/index.html").size());
  EXPECT_FALSE(assets.get(impostor));
}

TEST_F(FixtureTable, IterateYieldsEveryKeyInSlotOrderWithStoredBytes) {
  const auto entries = assets.iterate();
  // The fixture page holds six files: index.html and the five others fetched above. Each entry's
  // position is its slot.
  ASSERT_EQ(entries.size(), 6u);
  std::map<std::string, int> seen;
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    const EmbeddedFile& file = entries[slot];
    SCOPED_TRACE(std::string(file.key));
    EXPECT_EQ(fixture_asset_tables().files.slot(file.key), slot);
    ++seen[std::string(file.key)];
    // The stored bytes are the compressed stream, which decodes to the file.
    const auto decoded = decompress_brotli(file.data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, read_bytes(page / std::string(file.key).substr(1)));
  }
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(fixture_asset_tables().files.displacements.size(), 2u);
}

TEST_F(FixtureTable, HashesForAPageAreTheOneScriptHash) {
  // The fixture page has no per-page hash entries, so any page, even one not stored, gets the same
  // single script hash.
  const std::vector<CspHash> expected = {
      {CspHashKind::Script, "'sha256-AzS+SRbBrzGOJbfKaIw6Orm4XxmpgoiSrQYTj3yNP5I='"}};
  EXPECT_EQ(assets.csp_hashes("/index.html"), expected);
  EXPECT_EQ(assets.csp_hashes("/other.html"), expected);
  EXPECT_EQ(expected[0].text.size(), 53u);
  EXPECT_TRUE(fixture_asset_tables().page_hashes.entries.empty());
  EXPECT_EQ(fixture_asset_tables().page_hashes.hash_key, fixture_asset_tables().files.hash_key);
}

// A table whose stored streams are damaged in the ways a bad build could leave them.
TEST(CorruptTable, DamagedStreamsAnswerNothing) {
  // The corrupt folder holds exactly two files, in the order shown on this line's comment.
  const auto files = tools::collect_files(kFixtures / "corrupt");
  ASSERT_EQ(files.size(), 2u);  // /index.html, /not-brotli.bin
  const auto good = tools::brotli_compress(files[0].contents, true);
  auto truncated = good;
  // Half of a valid stream, and a valid stream with one extra zero byte after its end, are both
  // kinds of damage that get must reject.
  truncated.resize(good.size() / 2);
  auto trailing = good;
  trailing.push_back(0);

  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> stored = {
      {"/index.html", good},
      {"/not-brotli.bin", files[1].contents},  // raw bytes where a stream belongs
      {"/truncated.br", truncated},
      {"/trailing.br", trailing},
      {"/empty.br", {}},
  };
  std::vector<std::string_view> keys;
  keys.reserve(std::size(stored));
  for (const auto& s : stored) keys.push_back(s.first);
  // Each value in layout->slots is an index into stored, so the entries are built in slot order.
  const auto layout = tools::find_layout(keys);
  ASSERT_TRUE(layout);
  std::vector<EmbeddedFile> entries;
  for (std::size_t i : layout->slots) entries.push_back({stored[i].first, stored[i].second});
  // The page-hash table and the third part are left empty, which is why no CSP hashes come back at
  // the end of this test.
  const EmbeddedAssetTables tables{{layout->displacements, entries, layout->hash_key}, {}, {}};
  const EmbeddedAssets assets(tables);

  ASSERT_TRUE(assets.get("/index.html"));
  EXPECT_EQ(*assets.get("/index.html"), files[0].contents);
  for (const char* key : {"/not-brotli.bin", "/truncated.br", "/trailing.br", "/empty.br"}) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(assets.get(key));
  }
  EXPECT_TRUE(assets.csp_hashes("/index.html").empty());
}

TEST(Generator, RefusesAFolderWithoutIndexHtml) {
  EXPECT_THROW(
      {
        try {
          tools::collect_files(kFixtures / "no-index");
        } catch (const tools::GeneratorError& e) {
          EXPECT_NE(std::string(e.what()).find("has no index.html"), std::string::npos);
          // The exception is rethrown after its message is checked, so EXPECT_THROW still sees it.
          throw;
        }
      },
      tools::GeneratorError);
  EXPECT_THROW(tools::collect_files(kFixtures / "missing-folder"), tools::GeneratorError);
}

TEST(Generator, FailsWhenNoHashKeySeparatesTheKeys) {
  // A key listed twice always lands in the same slot as itself, so no layout exists;
  // generate_table_source must report that instead of writing a table.
  const std::vector<std::string_view> twice = {"/index.html", "/a.js", "/index.html"};
  EXPECT_FALSE(tools::find_layout(twice, 200));
  const std::vector<tools::SourceFile> files = {{"/index.html", bytes_of("a")}, {"/index.html", bytes_of("b")}};
  try {
    tools::generate_table_source(files, "table", "test");
    ADD_FAILURE() << "generated a table with a key listed twice";
  } catch (const tools::GeneratorError& e) {
    EXPECT_NE(std::string(e.what()).find("no hash key separates"), std::string::npos) << e.what();
  }
}

TEST(Generator, PlacesManyKeysEachInItsOwnSlot) {
  std::vector<std::string> names;
  names.reserve(300);
  for (int i = 0; i < 300; ++i) names.push_back("/assets/chunk-" + std::to_string(i) + ".js");
  const std::vector<std::string_view> keys(names.begin(), names.end());
  const auto layout = tools::find_layout(keys);
  ASSERT_TRUE(layout);
  std::vector<EmbeddedFile> entries;
  for (std::size_t i : layout->slots) {
    // Every slot must refer to one of the 300 keys, and find must return the entry with that same
    // key.
    ASSERT_LT(i, keys.size());
    entries.push_back({keys[i], {}});
  }
  const HashTable<EmbeddedFile> table{layout->displacements, entries, layout->hash_key};
  for (std::string_view key : keys) {
    const EmbeddedFile* found = table.find(key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->key, key);
  }
}

TEST(Generator, CompressionRoundTripsIncludingAnEmptyFile) {
  // The inputs are the empty file, one byte, and 70000 equal bytes; each must decompress back to
  // itself.
  for (const auto& data : {std::vector<std::uint8_t>{}, bytes_of("x"), std::vector<std::uint8_t>(70000, 7)}) {
    const auto stream = tools::brotli_compress(data, false);
    EXPECT_EQ(decompress_brotli(stream), data);
  }
}

TEST(Generator, OutputIsReproducibleAndEscapesKeys) {
  const std::vector<tools::SourceFile> files = {{"/index.html", bytes_of("<p>")},
                                                {"/odd \"name\"\\?.js", bytes_of("x=1")}};
  const std::string first = tools::generate_table_source(files, "odd_table", "test");
  EXPECT_EQ(first, tools::generate_table_source(files, "odd_table", "test"));
  // Quote, backslash and question mark come out as the octal escapes 042, 134 and 077, so no
  // trigraph can form in the generated source.
  EXPECT_NE(first.find(R"("/odd \042name\042\134\077.js")"), std::string::npos);
  // A table name that contains spaces is refused.
  EXPECT_THROW(tools::generate_table_source(files, "not a name", "test"), tools::GeneratorError);
}

}  // namespace
}  // namespace pelmo::config
