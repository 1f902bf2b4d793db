// The configuration the framework runs the program with: identity, the one
// window, security, build and bundle settings, plug-in settings. Compiled in;
// texts that never change are held as views of constants.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

#include "pelmo/config/capability.hpp"

namespace pelmo::config {

// ---- Window record -------------------------------------------------------

// Where a web view's content comes from: a path inside the app's own files
// (served by the embedded-file scheme) or a full URL.
struct WebviewUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value = "index.html";
  friend bool operator==(const WebviewUrl&, const WebviewUrl&) = default;
};

struct PreventOverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PreventOverflowMargin&, const PreventOverflowMargin&) = default;
};
// Keep the window inside the monitor's work area: on/off, or with a margin.
using PreventOverflowConfig = std::variant<bool, PreventOverflowMargin>;

enum class Theme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };

struct LogicalPosition {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct Color {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

struct WindowEffectsConfig {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Color> color;
  friend bool operator==(const WindowEffectsConfig&, const WindowEffectsConfig&) = default;
};

enum class BackgroundThrottlingPolicy { Disabled, Suspend, Throttle };
enum class ScrollBarStyle { Default, FluentOverlay };

// Title a window gets when its record names none.
inline constexpr std::string_view kDefaultWindowTitle = "webframe app";

// One window to create at start-up; every field starts at the value the
// window reader uses for a missing key.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  WebviewUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflowConfig> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = std::string(kDefaultWindowTitle);
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<Theme> theme;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffectsConfig> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<boost::urls::url> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Color> background_color;
  std::optional<BackgroundThrottlingPolicy> background_throttling;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;

  friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

class ConfigError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Reads a window record from a JSON object. Missing keys (and null for an
// optional one) take their defaults; camelCase keys may also be written in
// lower-case hyphenated form ("min-width"), except windowClassname, and
// "disable_input_accessory_view" is accepted too. Unknown keys are ignored.
// Throws ConfigError for a value of the wrong type or a key given twice.
WindowConfig read_window_config(const nlohmann::json& record);

// ---- Security ------------------------------------------------------------

// Allowed and denied path patterns of the local-file scheme.
struct FsScopeLists {
  std::vector<std::string_view> allow;
  std::vector<std::string_view> deny;
};
using AssetProtocolScope = std::variant<std::vector<std::string_view>, FsScopeLists>;

// "brownfield", or the isolation form that names a folder of its own.
struct Pattern {
  enum class Kind { Brownfield, Isolation };
  Kind kind = Kind::Brownfield;
  std::string_view isolation_dir;
};
// The value the page-side API publishes as `pattern`.
std::string_view pattern_name(const Pattern& pattern);

struct SecurityConfig {
  std::optional<std::string_view> content_security_policy;
  std::optional<std::string_view> dev_content_security_policy;
  std::optional<std::map<std::string_view, std::string_view>> headers;
  std::vector<Capability> capabilities;
  // Either a switch, or the directive names whose policy may not be changed.
  std::variant<bool, std::vector<std::string_view>> disable_policy_modification = false;
  AssetProtocolScope asset_protocol_scope;
  bool asset_protocol_enabled = false;
  Pattern pattern;
  bool freeze_prototype = false;
};

// ---- Build and bundle ----------------------------------------------------

struct BuildConfig {
  std::optional<boost::urls::url> dev_url;
  std::optional<std::string_view> frontend_dist;
  std::optional<std::string_view> before_dev_command;
  std::optional<std::string_view> before_build_command;
  std::optional<std::string_view> before_bundle_command;
  std::vector<std::string_view> features;
  bool remove_unused_commands = false;
};

struct BundleConfig {
  bool active = true;
  std::vector<std::string_view> icons;
  std::optional<std::string_view> short_description;
  std::optional<std::string_view> long_description;
  std::optional<std::string_view> category;
};

// ---- The whole configuration ---------------------------------------------

struct ApplicationConfig {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::optional<std::string_view> schema;
  std::optional<std::string_view> main_binary_name;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  std::optional<nlohmann::json> further_settings;
  bool private_platform_api = false;
  bool global_page_api = false;
  bool use_application_id = false;
  BuildConfig build;
  BundleConfig bundle;
  // Settings handed to each plug-in by name; a plug-in not named starts with its defaults.
  std::map<std::string, nlohmann::json, std::less<>> plugins;
};

// The compiled-in configuration. A development-server address or a permission
// identifier that did not parse would end the build through webframe::fail.
ApplicationConfig build_application_config();

}  // namespace pelmo::config
