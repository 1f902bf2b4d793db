// The compiled-in configuration.
#include <boost/url/parse.hpp>

#include <webframe/fatal.hpp>

#include "pelmo/config/app_config.hpp"
#include "pelmo_version.hpp"

namespace pelmo::config {

// Any kind other than Brownfield gives "isolation"; the isolation folder is not part of the
// published name.
std::string_view pattern_name(const Pattern& pattern) {
  return pattern.kind == Pattern::Kind::Brownfield ? "brownfield" : "isolation";
}

namespace {

// Starts from the WindowConfig defaults and changes only the title, the 1200 by 800 size and
// centring; label and url are set to the values they already default to.
WindowConfig main_window() {
  WindowConfig window;
  window.label = "main";
  window.url = WebviewUrl{WebviewUrl::Kind::App, "index.html"};
  window.title = "Pelmotravine";
  window.width = 1200.0;
  window.height = 800.0;
  window.center = true;
  return window;
}

// Accepts only an absolute URI, so a relative text such as "localhost:1420" fails here. On
// failure, webframe::fail_step gets the text and the parser's message.
boost::urls::url dev_server_url(std::string_view text) {
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) {
    webframe::fail_step("the development-server address \"" + std::string(text) + "\" did not parse",
                        parsed.error().message());
  }
  return boost::urls::url(*parsed);
}

}  // namespace

ApplicationConfig build_application_config() {
  ApplicationConfig config;
  config.product_name = "Pelmotravine";
  config.version = kProjectVersion;
  config.identifier = "com.quorvandelisty.pelmotravine";
  config.windows.push_back(main_window());

  // The local-file scheme admits every path; the page's HLS tester reads
  // playlists and segments from any folder the user picks.
  config.security.asset_protocol_scope = std::vector<std::string_view>{"**"};
  // build_application_context resolves the permission tables from capabilities.front(), so this
  // list must not be left empty.
  config.security.capabilities.push_back(main_capability());

  // Going through dev_server_url means a malformed address stops the configuration from being
  // built, instead of being stored as text.
  config.build.dev_url = dev_server_url("http://localhost:1420/");
  config.build.frontend_dist = "../dist";
  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  return config;
}

}  // namespace pelmo::config
