// What the run operation is told of the application, so that the framework
// stays independent of how the configuration is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webframe/plugin.hpp"

namespace webframe {

// The one window the application opens, and its web view.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // a path inside the embedded files
  std::string title;
  double width = 800.0;
  double height = 600.0;
  bool center = false;
  bool resizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool javascript_disabled = false;
  // The framework takes what other programs drop on the window: the web view
  // never sees such a drop, so a drop can never load a dropped file or link.
  bool drag_drop_enabled = true;
  bool incognito = false;
  std::optional<bool> devtools;
};

// Raw RGBA pixels, rows from the top.
struct Icon {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

// Everything the run operation needs to know of the application.
struct AppDescription {
  std::string name;        // the product's name, told to WebDriver sessions
  std::string version;     // "major.minor.patch"
  std::string identifier;  // names the web view's data directory
  std::vector<WindowSettings> windows;
  EmbeddedFileGetter embedded_file;
  AssetScope asset_scope;
  PermissionCheck permission_check;
  PluginScopeCheck plugin_scope;
  std::optional<Icon> icon;
  std::string pattern;
};

// The web view's data directory: $XDG_DATA_HOME (default ~/.local/share) / identifier.
std::string data_directory(std::string_view identifier);

}  // namespace webframe
