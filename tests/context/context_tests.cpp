/*
 * Checks what is built from the compiled-in values: first the plain application config (identity,
 * the one window, security settings, plugins, build and bundle paths), then a whole application
 * context that is built once and shared by the later tests. Those tests read its package info, its
 * default window icon's pixels, the embedded page and its script hashes, its permission checks,
 * and the JSON description of its extras.
 */
#include <gtest/gtest.h>

#include "pelmo/config/context.hpp"

namespace pelmo::config {
namespace {

TEST(ApplicationConfig, HoldsTheCompiledInValues) {
  const ApplicationConfig c = build_application_config();
  EXPECT_EQ(c.product_name, "Pelmotravine");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.quorvandelisty.pelmotravine");
  ASSERT_EQ(c.windows.size(), 1u);
  EXPECT_EQ(c.windows[0].label, "main");
  EXPECT_EQ(c.windows[0].title, "Pelmotravine");

  ASSERT_EQ(c.security.capabilities.size(), 1u);
  EXPECT_EQ(c.security.capabilities[0].identifier, "main-capability");
  EXPECT_EQ(c.security.capabilities[0].permissions.size(), 21u);
  // Neither policy is set, so both optionals must be empty; one check covers the pair.
  EXPECT_FALSE(c.security.content_security_policy || c.security.dev_content_security_policy);
  EXPECT_FALSE(c.security.freeze_prototype);
  EXPECT_EQ(pattern_name(c.security.pattern), "brownfield");

  // The local-file scheme's switch is off, yet its scope admits every path.
  EXPECT_FALSE(c.security.asset_protocol_enabled);
  EXPECT_EQ(std::get<std::vector<std::string_view>>(c.security.asset_protocol_scope),
            std::vector<std::string_view>{"**"});

  // Each of these plugin names is absent, and the map is also empty, so no plugin of any name is
  // configured.
  for (const char* plugin : {"fs", "dialog", "shell"}) EXPECT_EQ(c.plugins.find(plugin), c.plugins.end());
  EXPECT_TRUE(c.plugins.empty());

  // The dev URL must be present before it is dereferenced; ASSERT ends the test here if it is not.
  ASSERT_TRUE(c.build.dev_url);
  EXPECT_EQ(c.build.dev_url->scheme(), "http");
  EXPECT_EQ(c.build.dev_url->host(), "localhost");
  EXPECT_EQ(c.build.dev_url->port_number(), 1420);
  EXPECT_EQ(c.build.dev_url->path(), "/");
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.bundle.icons, (std::vector<std::string_view>{"icons/32x32.png", "icons/128x128.png",
                                                           "icons/128x128@2x.png", "icons/icon.icns",
                                                           "icons/icon.ico"}));
}

// The context is built once, in SetUpTestSuite, and deleted in TearDownTestSuite, so every test of
// this suite reads the same instance.
class BuiltContext : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { context = new ApplicationContext(build_application_context()); }
  static void TearDownTestSuite() { delete context; }
  static ApplicationContext* context;
};
ApplicationContext* BuiltContext::context = nullptr;

TEST_F(BuiltContext, PackageInfo) {
  const PackageInfo& p = context->package_info;
  EXPECT_EQ(p.name, "Pelmotravine");
  // The comparison covers all five fields of the version, and the last two are empty strings; the
  // pre-release field is then checked on its own.
  EXPECT_EQ(p.version, (Version{0, 1, 0, "", ""}));
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_EQ(p.authors, "you");
  EXPECT_EQ(p.description, "Pelmotravine - Media Conversion Tool");
  EXPECT_EQ(p.package_name, "pelmotravine");
  EXPECT_FALSE(context->extra_bytes);
  EXPECT_FALSE(context->extra_texts);
}

TEST_F(BuiltContext, DefaultWindowIconIs32By32WithTransparentCorners) {
  ASSERT_TRUE(context->default_window_icon);
  const WindowIcon& icon = *context->default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels at 4 RGBA bytes each gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), kDefaultWindowIconPixels.data());  // referred to, not copied
  // The corner pixels are 0 (top left), 31 (top right), 992 (bottom left) and 1023 (bottom right);
  // byte 3 of each pixel is its alpha.
  for (std::size_t pixel : {0u, 31u, 31u * 32u, 32u * 32u - 1u}) {
    EXPECT_EQ(icon.rgba[pixel * 4 + 3], 0) << "corner pixel " << pixel;
  }
  // The badge itself is opaque white in the middle column near the top.
  const std::size_t top = std::size_t{2 * 32 + 16} * 4;
  // Row 2, column 16 is pixel 80, whose bytes start at 320; its alpha is byte 323.
  EXPECT_EQ(icon.rgba[top + 3], 255);
}

TEST_F(BuiltContext, ServesThePageAndItsScriptHash) {
  const auto page = context->assets->get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(std::string(page->begin(), page->end()).find("<html"), std::string::npos);
  // One script hash per script of the page (the page's build makes one bundle).
  const auto hashes = context->assets->csp_hashes("/index.html");
  ASSERT_FALSE(hashes.empty());
  for (const CspHash& hash : hashes) {
    EXPECT_EQ(hash.kind, CspHashKind::Script);
    // The 53 characters are the 8 of "'sha256-", 44 of base64 for a 32-byte digest ending in '=',
    // and the closing quote.
    EXPECT_EQ(hash.text.size(), 53u);
    EXPECT_TRUE(hash.text.starts_with("'sha256-") && hash.text.ends_with("='")) << hash.text;
  }
}

TEST_F(BuiltContext, PermissionAuthorityGrantsTheDialogOpenToMain) {
  using Outcome = webframe::PermissionVerdict::Outcome;
  const PermissionAuthority& authority = context->permission_authority;
  // The same command is granted for the main labels; for other labels any outcome but Granted
  // passes.
  EXPECT_EQ(authority.check("plugin:dialog|open", "main", "main", true).outcome, Outcome::Granted);
  EXPECT_NE(authority.check("plugin:dialog|open", "other", "other", true).outcome, Outcome::Granted);
  EXPECT_EQ(authority.manifests().size(), 14u);
}

TEST_F(BuiltContext, DescriptionListsFilesIconAndPackage) {
  const nlohmann::json d = describe_context_extras(*context);
  EXPECT_EQ(d["packageInfo"]["version"], "0.1.0");
  EXPECT_EQ(d["defaultWindowIcon"]["bytes"], 4096);
  EXPECT_EQ(d["config"]["windows"][0]["width"], 1200.0);
  // The description lists one file per entry that iterate yields, and each listed file carries a
  // numeric decompressed field.
  EXPECT_EQ(d["embeddedAssets"]["files"].size(), context->assets->iterate().size());
  for (const auto& f : d["embeddedAssets"]["files"]) EXPECT_TRUE(f["decompressed"].is_number()) << f;
  EXPECT_EQ(d["embeddedAssets"]["cspHashes"].size(), context->assets->csp_hashes("/index.html").size());
}

}  // namespace
}  // namespace pelmo::config
