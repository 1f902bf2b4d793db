/*
 * Checks how a JSON object becomes a WindowConfig. Absent keys give the struct's own defaults, and
 * most keys are accepted in hyphenated form. A URL with a scheme becomes external. Null empties an
 * optional field. Type errors name the key as it was written. One test also ties the compiled-in
 * application config to a window read from four keys, so the two cannot drift apart.
 */
#include <gtest/gtest.h>

#include "pelmo/config/app_config.hpp"

namespace pelmo::config {
namespace {

using nlohmann::json;

// Both the field-by-field checks and the final comparison with WindowConfig{} are needed. Together
// they pin the reader's defaults and the struct's initialisers to the same values, so changing one
// without the other fails here.
TEST(WindowReader, EmptyObjectGivesTheDefaults) {
  const WindowConfig w = read_window_config(json::object());
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, (WebviewUrl{WebviewUrl::Kind::App, "index.html"}));
  EXPECT_EQ(w.width, 800.0);
  EXPECT_EQ(w.height, 600.0);
  EXPECT_EQ(w.title, kDefaultWindowTitle);
  EXPECT_FALSE(w.center);
  EXPECT_TRUE(w.create && w.drag_drop_enabled && w.resizable && w.focus && w.visible &&
              w.decorations && w.shadow && w.allow_link_preview);
  EXPECT_EQ(w, WindowConfig{});
}

TEST(WindowReader, CompiledInWindowEqualsTheFourKeyRecord) {
  const WindowConfig read =
      read_window_config(json::parse(R"({"title":"Pelmotravine","width":1200,"height":800,"center":true})"));
  const ApplicationConfig config = build_application_config();
  ASSERT_EQ(config.windows.size(), 1u);
  EXPECT_EQ(config.windows[0], read);
  EXPECT_EQ(read.width, 1200.0);
  EXPECT_EQ(read.height, 800.0);
}

// Every key here is hyphenated except disable_input_accessory_view, which shows that the snake
// spelling is also accepted. The colour string splits into four bytes in order, matching
// Color{0x10, 0x20, 0x30, 0x40}. The identifier array must have exactly 16 entries, and its last
// entry, 255, is checked.
TEST(WindowReader, AcceptsHyphenatedAndSnakeSpellings) {
  const WindowConfig w = read_window_config(json::parse(R"({
    "drag-drop-enabled": false, "min-width": 320, "max-height": 900.5, "always-on-top": true,
    "skip-taskbar": true, "title-bar-style": "Overlay", "zoom-hotkeys-enabled": true,
    "use-https-scheme": true, "background-color": "#10203040", "user-agent": "agent",
    "prevent-overflow": {"width": 4, "height": 8}, "traffic-light-position": {"x": 1, "y": 2.5},
    "data-store-identifier": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,255],
    "scroll-bar-style": "fluentOverlay", "background-throttling": "suspend",
    "disable_input_accessory_view": true, "theme": "dark", "proxy-url": "http://proxy.local:8080/"
  })"));
  EXPECT_FALSE(w.drag_drop_enabled);
  EXPECT_EQ(w.min_width, 320.0);
  EXPECT_EQ(w.max_height, 900.5);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.skip_taskbar);
  EXPECT_EQ(w.title_bar_style, TitleBarStyle::Overlay);
  EXPECT_TRUE(w.zoom_hotkeys_enabled);
  EXPECT_TRUE(w.use_https_scheme);
  EXPECT_EQ(w.background_color, (Color{0x10, 0x20, 0x30, 0x40}));
  EXPECT_EQ(w.user_agent, "agent");
  EXPECT_EQ(w.prevent_overflow, PreventOverflowConfig(PreventOverflowMargin{4, 8}));
  EXPECT_EQ(w.traffic_light_position, (LogicalPosition{1.0, 2.5}));
  ASSERT_TRUE(w.data_store_identifier);
  EXPECT_EQ((*w.data_store_identifier)[15], 255);
  EXPECT_EQ(w.scroll_bar_style, ScrollBarStyle::FluentOverlay);
  EXPECT_EQ(w.background_throttling, BackgroundThrottlingPolicy::Suspend);
  EXPECT_TRUE(w.disable_input_accessory_view);
  EXPECT_EQ(w.theme, Theme::Dark);
  ASSERT_TRUE(w.proxy_url);
  EXPECT_EQ(w.proxy_url->port_number(), 8080);
}

// The hyphenated spelling leaves the field at nullopt instead of raising an error, so for this key
// that spelling is not recognised. Only the camel spelling sets it.
TEST(WindowReader, WindowClassnameHasNoHyphenatedSpelling) {
  EXPECT_EQ(read_window_config(json::parse(R"({"window-classname":"x"})")).window_classname, std::nullopt);
  EXPECT_EQ(read_window_config(json::parse(R"({"windowClassname":"x"})")).window_classname, "x");
}

TEST(WindowReader, UrlWithSchemeIsExternal) {
  EXPECT_EQ(read_window_config(json::parse(R"({"url":"https://example.org/app"})")).url,
            (WebviewUrl{WebviewUrl::Kind::External, "https://example.org/app"}));
  EXPECT_EQ(read_window_config(json::parse(R"({"url":"views/other.html"})")).url,
            (WebviewUrl{WebviewUrl::Kind::App, "views/other.html"}));
}

// Null on an optional field counts as absent. Compare "title":null in the next test: title is not
// optional, so null is refused there with "found null".
TEST(WindowReader, NullLeavesAnOptionalAbsent) {
  const WindowConfig w = read_window_config(json::parse(R"({"x":null,"devtools":null,"theme":null})"));
  EXPECT_FALSE(w.x || w.devtools || w.theme);
}

// Each expected text is matched as a substring of the message. The key appears as spelled in the
// input, for example "min-width" or "backgroundColor". The last case gives both spellings of one
// key, and the reader treats them as setting "minWidth" twice.
TEST(WindowReader, RefusesWrongTypesWithTheKeyInTheMessage) {
  const char* cases[][2] = {
      {R"({"width":"1200"})", "\"width\" expects a number, found string"},
      {R"({"center":1})", "\"center\" expects a boolean, found number"},
      {R"({"title":null})", "\"title\" expects a string, found null"},
      {R"({"min-width":true})", "\"min-width\" expects a number"},
      {R"({"theme":"blue"})", "\"theme\" expects one of \"light\", \"dark\""},
      {R"({"backgroundColor":"#12345"})", "\"backgroundColor\" expects a colour"},
      {R"({"backgroundColor":[1,2,300]})", "from 0 to 255"},
      {R"({"preventOverflow":{"width":-1,"height":2}})", "\"preventOverflow\" expects a whole number"},
      {R"({"preventOverflow":{"width":1}})", "missing its field \"height\""},
      {R"({"dataStoreIdentifier":[1,2,3]})", "an array of 16 bytes"},
      {R"({"proxyUrl":"not a url"})", "\"proxyUrl\" expects a URL"},
      {R"({"width":1,"width-x":2,"minWidth":1,"min-width":2})", "sets \"minWidth\" a second time"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      read_window_config(json::parse(text));
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // A top-level value that is not an object is refused as a whole, before any key is read.
  EXPECT_THROW(read_window_config(json::array()), ConfigError);
}

}  // namespace
}  // namespace pelmo::config
