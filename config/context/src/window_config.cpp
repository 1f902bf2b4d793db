// The window-record reader.
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>

#include "pelmo/config/app_config.hpp"

namespace pelmo::config {
namespace {

using nlohmann::json;

[[noreturn]] void refuse(std::string_view key, const std::string& why) {
  throw ConfigError("window record: key \"" + std::string(key) + "\" " + why);
}

[[noreturn]] void wrong_type(std::string_view key, std::string_view expected, const json& v) {
  refuse(key, "expects " + std::string(expected) + ", found " + v.type_name());
}

bool read_switch(std::string_view key, const json& v) {
  if (!v.is_boolean()) wrong_type(key, "a boolean", v);
  return v.get<bool>();
}

double read_float(std::string_view key, const json& v) {
  if (!v.is_number()) wrong_type(key, "a number", v);
  return v.get<double>();
}

std::string read_text(std::string_view key, const json& v) {
  if (!v.is_string()) wrong_type(key, "a string", v);
  return v.get<std::string>();
}

std::uint8_t read_byte(std::string_view key, const json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
    wrong_type(key, "a whole number from 0 to 255", v);
  }
  return static_cast<std::uint8_t>(v.get<std::uint64_t>());
}

std::uint32_t read_u32(std::string_view key, const json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    wrong_type(key, "a whole number from 0 to 4294967295", v);
  }
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// An optional value: null and a missing key both mean absent.
template <typename T, typename Read>
std::optional<T> optional_of(std::string_view key, const json& v, Read read) {
  if (v.is_null()) return std::nullopt;
  return read(key, v);
}

template <typename E, std::size_t N>
E read_choice(std::string_view key, const json& v, const std::pair<std::string_view, E> (&choices)[N]) {
  std::string expected;
  for (const auto& [name, value] : choices) {
    if (v.is_string() && v.get_ref<const std::string&>() == name) return value;
    if (!expected.empty()) expected += ", ";
    expected.append(1, '"').append(name).append(1, '"');
  }
  if (!v.is_string()) wrong_type(key, "one of " + expected, v);
  refuse(key, "expects one of " + expected + ", found \"" + v.get<std::string>() + "\"");
}

const json& member(std::string_view key, const json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) refuse(key, "is missing its field \"" + std::string(name) + "\"");
  return *it;
}

const json* optional_member(const json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Color read_color(std::string_view key, const json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    const bool hex = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                     std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!hex) refuse(key, "expects a colour \"#RRGGBB\" or \"#RRGGBBAA\", found \"" + s + "\"");
    auto channel = [&](std::size_t i) { return static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)); };
    return Color{channel(1), channel(3), channel(5), s.size() == 9 ? channel(7) : std::uint8_t{255}};
  }
  if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    return Color{read_byte(key, v[0]), read_byte(key, v[1]), read_byte(key, v[2]),
                 v.size() == 4 ? read_byte(key, v[3]) : std::uint8_t{255}};
  }
  wrong_type(key, "a colour (\"#RRGGBB\", \"#RRGGBBAA\" or an array of 3 or 4 bytes)", v);
}

boost::urls::url read_url(std::string_view key, const json& v) {
  const std::string text = read_text(key, v);
  auto parsed = boost::urls::parse_absolute_uri(text);
  if (!parsed) refuse(key, "expects a URL, \"" + text + "\" is not one: " + parsed.error().message());
  return boost::urls::url(*parsed);
}

WebviewUrl read_webview_url(std::string_view key, const json& v) {
  std::string text = read_text(key, v);
  // A text with a scheme is a full address; anything else is a path of the app's files.
  const bool external = boost::urls::parse_absolute_uri(text).has_value();
  return WebviewUrl{external ? WebviewUrl::Kind::External : WebviewUrl::Kind::App, std::move(text)};
}

PreventOverflowConfig read_prevent_overflow(std::string_view key, const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (!v.is_object()) wrong_type(key, "a boolean or an object with width and height", v);
  return PreventOverflowMargin{read_u32(key, member(key, v, "width")), read_u32(key, member(key, v, "height"))};
}

LogicalPosition read_position(std::string_view key, const json& v) {
  if (!v.is_object()) wrong_type(key, "an object with x and y", v);
  return LogicalPosition{read_float(key, member(key, v, "x")), read_float(key, member(key, v, "y"))};
}

WindowEffectsConfig read_effects(std::string_view key, const json& v) {
  if (!v.is_object()) wrong_type(key, "an object", v);
  WindowEffectsConfig effects;
  const json& list = member(key, v, "effects");
  if (!list.is_array()) wrong_type(key, "an array of strings in \"effects\"", list);
  for (const json& e : list) effects.effects.push_back(read_text(key, e));
  if (const json* s = optional_member(v, "state")) effects.state = read_text(key, *s);
  if (const json* r = optional_member(v, "radius")) effects.radius = read_float(key, *r);
  if (const json* c = optional_member(v, "color")) effects.color = read_color(key, *c);
  return effects;
}

using Identifier16 = std::array<std::uint8_t, 16>;

Identifier16 read_identifier16(std::string_view key, const json& v) {
  if (!v.is_array() || v.size() != 16) wrong_type(key, "an array of 16 bytes", v);
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < 16; ++i) id[i] = read_byte(key, v[i]);
  return id;
}

using Setter = void (*)(WindowConfig&, std::string_view key, const json& value);

struct Field {
  std::string_view key;  // camelCase
  Setter set;
};

#define PELMO_SWITCH(name, member) \
  {name, [](WindowConfig& w, std::string_view k, const json& v) { w.member = read_switch(k, v); }}
#define PELMO_OPTIONAL(name, member, type, reader)                          \
  {name, [](WindowConfig& w, std::string_view k, const json& v) {          \
     w.member = optional_of<type>(k, v, reader);                            \
   }}

const Field kFields[] = {
    {"label", [](WindowConfig& w, std::string_view k, const json& v) { w.label = read_text(k, v); }},
    PELMO_SWITCH("create", create),
    {"url", [](WindowConfig& w, std::string_view k, const json& v) { w.url = read_webview_url(k, v); }},
    PELMO_OPTIONAL("userAgent", user_agent, std::string, read_text),
    PELMO_SWITCH("dragDropEnabled", drag_drop_enabled),
    PELMO_SWITCH("center", center),
    PELMO_OPTIONAL("x", x, double, read_float),
    PELMO_OPTIONAL("y", y, double, read_float),
    {"width", [](WindowConfig& w, std::string_view k, const json& v) { w.width = read_float(k, v); }},
    {"height", [](WindowConfig& w, std::string_view k, const json& v) { w.height = read_float(k, v); }},
    PELMO_OPTIONAL("minWidth", min_width, double, read_float),
    PELMO_OPTIONAL("minHeight", min_height, double, read_float),
    PELMO_OPTIONAL("maxWidth", max_width, double, read_float),
    PELMO_OPTIONAL("maxHeight", max_height, double, read_float),
    PELMO_OPTIONAL("preventOverflow", prevent_overflow, PreventOverflowConfig, read_prevent_overflow),
    PELMO_SWITCH("resizable", resizable),
    PELMO_SWITCH("maximizable", maximizable),
    PELMO_SWITCH("minimizable", minimizable),
    PELMO_SWITCH("closable", closable),
    {"title", [](WindowConfig& w, std::string_view k, const json& v) { w.title = read_text(k, v); }},
    PELMO_SWITCH("fullscreen", fullscreen),
    PELMO_SWITCH("focus", focus),
    PELMO_SWITCH("focusable", focusable),
    PELMO_SWITCH("transparent", transparent),
    PELMO_SWITCH("maximized", maximized),
    PELMO_SWITCH("visible", visible),
    PELMO_SWITCH("decorations", decorations),
    PELMO_SWITCH("alwaysOnBottom", always_on_bottom),
    PELMO_SWITCH("alwaysOnTop", always_on_top),
    PELMO_SWITCH("visibleOnAllWorkspaces", visible_on_all_workspaces),
    PELMO_SWITCH("contentProtected", content_protected),
    PELMO_SWITCH("skipTaskbar", skip_taskbar),
    PELMO_OPTIONAL("windowClassname", window_classname, std::string, read_text),
    {"theme",
     [](WindowConfig& w, std::string_view k, const json& v) {
       w.theme = optional_of<Theme>(k, v, [](std::string_view key, const json& value) {
         static constexpr std::pair<std::string_view, Theme> kChoices[] = {{"light", Theme::Light},
                                                                           {"dark", Theme::Dark}};
         return read_choice(key, value, kChoices);
       });
     }},
    {"titleBarStyle",
     [](WindowConfig& w, std::string_view k, const json& v) {
       static constexpr std::pair<std::string_view, TitleBarStyle> kChoices[] = {
           {"Visible", TitleBarStyle::Visible},
           {"Transparent", TitleBarStyle::Transparent},
           {"Overlay", TitleBarStyle::Overlay}};
       w.title_bar_style = read_choice(k, v, kChoices);
     }},
    PELMO_OPTIONAL("trafficLightPosition", traffic_light_position, LogicalPosition, read_position),
    PELMO_SWITCH("hiddenTitle", hidden_title),
    PELMO_SWITCH("acceptFirstMouse", accept_first_mouse),
    PELMO_OPTIONAL("tabbingIdentifier", tabbing_identifier, std::string, read_text),
    PELMO_OPTIONAL("additionalBrowserArgs", additional_browser_args, std::string, read_text),
    PELMO_SWITCH("shadow", shadow),
    PELMO_OPTIONAL("windowEffects", window_effects, WindowEffectsConfig, read_effects),
    PELMO_SWITCH("incognito", incognito),
    PELMO_OPTIONAL("parent", parent, std::string, read_text),
    PELMO_OPTIONAL("proxyUrl", proxy_url, boost::urls::url, read_url),
    PELMO_SWITCH("zoomHotkeysEnabled", zoom_hotkeys_enabled),
    PELMO_SWITCH("browserExtensionsEnabled", browser_extensions_enabled),
    PELMO_SWITCH("useHttpsScheme", use_https_scheme),
    PELMO_OPTIONAL("devtools", devtools, bool, read_switch),
    PELMO_OPTIONAL("backgroundColor", background_color, Color, read_color),
    {"backgroundThrottling",
     [](WindowConfig& w, std::string_view k, const json& v) {
       w.background_throttling =
           optional_of<BackgroundThrottlingPolicy>(k, v, [](std::string_view key, const json& value) {
             static constexpr std::pair<std::string_view, BackgroundThrottlingPolicy> kChoices[] = {
                 {"disabled", BackgroundThrottlingPolicy::Disabled},
                 {"suspend", BackgroundThrottlingPolicy::Suspend},
                 {"throttle", BackgroundThrottlingPolicy::Throttle}};
             return read_choice(key, value, kChoices);
           });
     }},
    PELMO_SWITCH("javascriptDisabled", javascript_disabled),
    PELMO_SWITCH("allowLinkPreview", allow_link_preview),
    PELMO_SWITCH("disableInputAccessoryView", disable_input_accessory_view),
    PELMO_OPTIONAL("dataDirectory", data_directory, std::string, read_text),
    PELMO_OPTIONAL("dataStoreIdentifier", data_store_identifier, Identifier16, read_identifier16),
    {"scrollBarStyle",
     [](WindowConfig& w, std::string_view k, const json& v) {
       static constexpr std::pair<std::string_view, ScrollBarStyle> kChoices[] = {
           {"default", ScrollBarStyle::Default}, {"fluentOverlay", ScrollBarStyle::FluentOverlay}};
       w.scroll_bar_style = read_choice(k, v, kChoices);
     }},
};

#undef PELMO_SWITCH
#undef PELMO_OPTIONAL

// "dragDropEnabled" -> "drag-drop-enabled".
std::string hyphenated(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The field a key names, in any of its accepted spellings; nullptr if none.
const Field* field_for(std::string_view key) {
  for (const Field& f : kFields) {
    if (f.key == key) return &f;
  }
  if (key == "disable_input_accessory_view") return field_for("disableInputAccessoryView");
  if (key.find('-') == std::string_view::npos) return nullptr;
  for (const Field& f : kFields) {
    if (f.key != "windowClassname" && hyphenated(f.key) == key) return &f;
  }
  return nullptr;
}

}  // namespace

WindowConfig read_window_config(const nlohmann::json& record) {
  if (!record.is_object()) {
    throw ConfigError(std::string("window record: expects a JSON object, found ") + record.type_name());
  }
  WindowConfig window;
  std::vector<const Field*> seen;
  for (const auto& [key, value] : record.items()) {
    const Field* field = field_for(key);
    if (field == nullptr) continue;
    if (std::find(seen.begin(), seen.end(), field) != seen.end()) {
      refuse(key, "sets \"" + std::string(field->key) + "\" a second time");
    }
    seen.push_back(field);
    field->set(window, key, value);
  }
  return window;
}

}  // namespace pelmo::config
