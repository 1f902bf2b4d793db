// The window-record reader.
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <optional>
#include <type_traits>

#include "pelmo/config/app_config.hpp"
#include "window_fields.hpp"

namespace pelmo::config {
namespace {

using nlohmann::json;

// The key is given as the record spelled it, so a hyphenated spelling appears in the message as
// written.
[[noreturn]] void refuse(std::string_view key, const std::string& why) {
  throw ConfigError("window record: key \"" + std::string(key) + "\" " + why);
}

[[noreturn]] void wrong_type(std::string_view key, std::string_view expected, const json& v) {
  refuse(key, "expects " + std::string(expected) + ", found " + v.type_name());
}

// Only JSON booleans pass; 0, 1 and "true" are refused.
bool read_switch(std::string_view key, const json& v) {
  if (!v.is_boolean()) wrong_type(key, "a boolean", v);
  return v.get<bool>();
}

// Integers are accepted too and converted to double.
double read_float(std::string_view key, const json& v) {
  if (!v.is_number()) wrong_type(key, "a number", v);
  return v.get<double>();
}

std::string read_text(std::string_view key, const json& v) {
  if (!v.is_string()) wrong_type(key, "a string", v);
  return v.get<std::string>();
}

// nlohmann::json holds negative integers and numbers with a fraction as other number types, so -1
// and 1.5 fail the unsigned test, and 256 fails the range test.
std::uint8_t read_byte(std::string_view key, const json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
    wrong_type(key, "a whole number from 0 to 255", v);
  }
  return static_cast<std::uint8_t>(v.get<std::uint64_t>());
}

// Same rule as read_byte with a wider range: 4294967296 is refused.
std::uint32_t read_u32(std::string_view key, const json& v) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    wrong_type(key, "a whole number from 0 to 4294967295", v);
  }
  return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

// Returns on the first exact, case-sensitive match. It builds the list of names as it goes, so an
// error names every choice: for a theme, "Dark" is refused with "expects one of \"light\",
// \"dark\"".
template <typename E, std::size_t N>
E read_choice(std::string_view key, const json& v, const std::pair<std::string_view, E> (&choices)[N]) {
  std::string expected;
  for (const auto& [name, value] : choices) {
    if (v.is_string() && v.get_ref<const std::string&>() == name) return value;
    if (!expected.empty()) expected += ", ";
    expected.append(1, '"').append(name).append(1, '"');
  }
  if (!v.is_string()) wrong_type(key, "one of " + expected, v);
  // This line is reached only for a string that matched no name, since a non-string value is
  // refused on the line before.
  refuse(key, "expects one of " + expected + ", found \"" + v.get<std::string>() + "\"");
}

// A required field. A null value is returned as it is, and the caller's type check then refuses
// it.
const json& member(std::string_view key, const json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end()) refuse(key, "is missing its field \"" + std::string(name) + "\"");
  return *it;
}

// A missing member and a null one both give nullptr, so callers treat them alike as absent.
const json* optional_member(const json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Color read_color(std::string_view key, const json& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    const bool hex = (s.size() == 7 || s.size() == 9) && s[0] == '#' &&
                     std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    if (!hex) refuse(key, "expects a colour \"#RRGGBB\" or \"#RRGGBBAA\", found \"" + s + "\"");
    // Every character after '#' has already been checked as hex, so stoul cannot fail on these
    // two-character slices.
    auto channel = [&](std::size_t i) { return static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)); };
    // "#ff8000" gives 255, 128, 0 with alpha 255. The array [255, 128, 0] gives the same colour.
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
  // An absolute URI needs a scheme, so "example.com/x" is refused, and the message carries the
  // parser's error text.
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
  // A boolean is taken as it is. An object must carry both "width" and "height" as 32-bit whole
  // numbers, and its other members are ignored.
  if (v.is_boolean()) return v.get<bool>();
  if (!v.is_object()) wrong_type(key, "a boolean or an object with width and height", v);
  return PreventOverflowMargin{read_u32(key, member(key, v, "width")), read_u32(key, member(key, v, "height"))};
}

LogicalPosition read_position(std::string_view key, const json& v) {
  if (!v.is_object()) wrong_type(key, "an object with x and y", v);
  // Both "x" and "y" are required; no other member is read.
  return LogicalPosition{read_float(key, member(key, v, "x")), read_float(key, member(key, v, "y"))};
}

WindowEffectsConfig read_effects(std::string_view key, const json& v) {
  if (!v.is_object()) wrong_type(key, "an object", v);
  WindowEffectsConfig effects;
  // "effects" is required and must be an array of strings. "state", "radius" and "color" may be
  // missing or null. Every error names the window key, not the inner member.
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
  // Exactly 16 entries, and each must pass read_byte's range of 0 to 255.
  if (!v.is_array() || v.size() != 16) wrong_type(key, "an array of 16 bytes", v);
  std::array<std::uint8_t, 16> id{};
  for (std::size_t i = 0; i < 16; ++i) id[i] = read_byte(key, v[i]);
  return id;
}

Theme read_theme(std::string_view key, const json& v) {
  static constexpr std::pair<std::string_view, Theme> kChoices[] = {{"light", Theme::Light}, {"dark", Theme::Dark}};
  return read_choice(key, v, kChoices);
}

TitleBarStyle read_title_bar_style(std::string_view key, const json& v) {
  static constexpr std::pair<std::string_view, TitleBarStyle> kChoices[] = {
      {"Visible", TitleBarStyle::Visible}, {"Transparent", TitleBarStyle::Transparent}, {"Overlay", TitleBarStyle::Overlay}};
  return read_choice(key, v, kChoices);
}

BackgroundThrottlingPolicy read_background_throttling(std::string_view key, const json& v) {
  static constexpr std::pair<std::string_view, BackgroundThrottlingPolicy> kChoices[] = {
      {"disabled", BackgroundThrottlingPolicy::Disabled},
      {"suspend", BackgroundThrottlingPolicy::Suspend},
      {"throttle", BackgroundThrottlingPolicy::Throttle}};
  return read_choice(key, v, kChoices);
}

ScrollBarStyle read_scroll_bar_style(std::string_view key, const json& v) {
  static constexpr std::pair<std::string_view, ScrollBarStyle> kChoices[] = {
      {"default", ScrollBarStyle::Default}, {"fluentOverlay", ScrollBarStyle::FluentOverlay}};
  return read_choice(key, v, kChoices);
}

template <typename T>
constexpr bool kIsOptional = false;
// Detects std::optional members, so read_member and describe_member can choose how to handle null.
template <typename T>
constexpr bool kIsOptional<std::optional<T>> = true;

// Reads one member; for an optional member, null (like a missing key) means absent.
template <auto Member, auto Read>
void read_member(WindowConfig& w, std::string_view key, const json& v) {
  // Member is a pointer to a WindowConfig member fixed at compile time, so each table entry gets
  // its own instantiation behind a plain function pointer.
  auto& member = w.*Member;
  if constexpr (kIsOptional<std::remove_cvref_t<decltype(member)>>) {
    // For an optional member, null clears it. For any other member, null reaches Read and is
    // refused by its type check.
    if (v.is_null()) {
      member = std::nullopt;
      return;
    }
  }
  member = Read(key, v);
}

template <auto Member>
json describe_member(const WindowConfig& w) {
  const auto& member = w.*Member;
  if constexpr (kIsOptional<std::remove_cvref_t<decltype(member)>>) {
    // An absent optional member shows as JSON null.
    return member ? json(*member) : json(nullptr);
  } else {
    return json(member);
  }
}

json describe_url(const WindowConfig& w) {
  return {{"kind", w.url.kind == WebviewUrl::Kind::App ? "app" : "external"}, {"value", w.url.value}};
}

using Spelling = WindowField::Spelling;

// A field that the inspection picture leaves out.
template <auto Member, auto Read>
constexpr WindowField field(std::string_view key, Spelling spelling = Spelling::CamelOrHyphenated,
                            std::string_view alias = {}) {
  // The describe pointer is null, which keeps the field out of the inspection picture.
  return {key, spelling, alias, &read_member<Member, Read>, nullptr};
}

// A field that the inspection picture shows.
template <auto Member, auto Read>
constexpr WindowField shown_field(std::string_view key) {
  // Shown fields always take the camel and hyphenated spellings and have no alias.
  return {key, Spelling::CamelOrHyphenated, {}, &read_member<Member, Read>, &describe_member<Member>};
}

using W = WindowConfig;

// Lookup walks this array in order. The "url" entry is written out in full because it needs
// describe_url. "windowClassname" accepts only its camel spelling, and "disableInputAccessoryView"
// also accepts its underscore alias.
const WindowField kFields[] = {
    shown_field<&W::label, read_text>("label"),
    shown_field<&W::create, read_switch>("create"),
    {"url", Spelling::CamelOrHyphenated, {}, &read_member<&W::url, read_webview_url>, &describe_url},
    shown_field<&W::user_agent, read_text>("userAgent"),
    shown_field<&W::drag_drop_enabled, read_switch>("dragDropEnabled"),
    shown_field<&W::center, read_switch>("center"),
    shown_field<&W::x, read_float>("x"),
    shown_field<&W::y, read_float>("y"),
    shown_field<&W::width, read_float>("width"),
    shown_field<&W::height, read_float>("height"),
    shown_field<&W::min_width, read_float>("minWidth"),
    shown_field<&W::min_height, read_float>("minHeight"),
    shown_field<&W::max_width, read_float>("maxWidth"),
    shown_field<&W::max_height, read_float>("maxHeight"),
    field<&W::prevent_overflow, read_prevent_overflow>("preventOverflow"),
    shown_field<&W::resizable, read_switch>("resizable"),
    shown_field<&W::maximizable, read_switch>("maximizable"),
    shown_field<&W::minimizable, read_switch>("minimizable"),
    shown_field<&W::closable, read_switch>("closable"),
    shown_field<&W::title, read_text>("title"),
    shown_field<&W::fullscreen, read_switch>("fullscreen"),
    shown_field<&W::focus, read_switch>("focus"),
    field<&W::focusable, read_switch>("focusable"),
    shown_field<&W::transparent, read_switch>("transparent"),
    shown_field<&W::maximized, read_switch>("maximized"),
    shown_field<&W::visible, read_switch>("visible"),
    shown_field<&W::decorations, read_switch>("decorations"),
    shown_field<&W::always_on_bottom, read_switch>("alwaysOnBottom"),
    shown_field<&W::always_on_top, read_switch>("alwaysOnTop"),
    field<&W::visible_on_all_workspaces, read_switch>("visibleOnAllWorkspaces"),
    field<&W::content_protected, read_switch>("contentProtected"),
    shown_field<&W::skip_taskbar, read_switch>("skipTaskbar"),
    field<&W::window_classname, read_text>("windowClassname", Spelling::CamelOnly),
    field<&W::theme, read_theme>("theme"),
    field<&W::title_bar_style, read_title_bar_style>("titleBarStyle"),
    field<&W::traffic_light_position, read_position>("trafficLightPosition"),
    field<&W::hidden_title, read_switch>("hiddenTitle"),
    field<&W::accept_first_mouse, read_switch>("acceptFirstMouse"),
    field<&W::tabbing_identifier, read_text>("tabbingIdentifier"),
    field<&W::additional_browser_args, read_text>("additionalBrowserArgs"),
    shown_field<&W::shadow, read_switch>("shadow"),
    field<&W::window_effects, read_effects>("windowEffects"),
    shown_field<&W::incognito, read_switch>("incognito"),
    field<&W::parent, read_text>("parent"),
    field<&W::proxy_url, read_url>("proxyUrl"),
    shown_field<&W::zoom_hotkeys_enabled, read_switch>("zoomHotkeysEnabled"),
    field<&W::browser_extensions_enabled, read_switch>("browserExtensionsEnabled"),
    shown_field<&W::use_https_scheme, read_switch>("useHttpsScheme"),
    shown_field<&W::devtools, read_switch>("devtools"),
    field<&W::background_color, read_color>("backgroundColor"),
    field<&W::background_throttling, read_background_throttling>("backgroundThrottling"),
    shown_field<&W::javascript_disabled, read_switch>("javascriptDisabled"),
    field<&W::allow_link_preview, read_switch>("allowLinkPreview"),
    field<&W::disable_input_accessory_view, read_switch>("disableInputAccessoryView", Spelling::CamelOrHyphenated,
                                                         "disable_input_accessory_view"),
    field<&W::data_directory, read_text>("dataDirectory"),
    field<&W::data_store_identifier, read_identifier16>("dataStoreIdentifier"),
    field<&W::scroll_bar_style, read_scroll_bar_style>("scrollBarStyle"),
};

// "dragDropEnabled" -> "drag-drop-enabled".
std::string hyphenated(std::string_view camel) {
  std::string out;
  for (char c : camel) {
    // Only ASCII A to Z start a new hyphenated word; every other character is copied unchanged.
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
const WindowField* field_for(std::string_view key) {
  for (const WindowField& f : kFields) {
    // Exact keys and aliases are tried first. A single-word key such as "title" is found here,
    // since its hyphenated form is the same text.
    if (f.key == key || (!f.alias.empty() && f.alias == key)) return &f;
  }
  // A key without '-' cannot be a hyphenated spelling, so the slower second pass is skipped.
  // "window-classname" reaches that pass but finds nothing, because that field is CamelOnly.
  if (key.find('-') == std::string_view::npos) return nullptr;
  for (const WindowField& f : kFields) {
    if (f.spelling == Spelling::CamelOrHyphenated && hyphenated(f.key) == key) return &f;
  }
  return nullptr;
}

}  // namespace

std::span<const WindowField> window_fields() { return kFields; }

WindowConfig read_window_config(const nlohmann::json& record) {
  if (!record.is_object()) {
    throw ConfigError(std::string("window record: expects a JSON object, found ") + record.type_name());
  }
  WindowConfig window;
  // Fields are tracked by table entry, not by spelling, so "dragDropEnabled" and
  // "drag-drop-enabled" in one record count as the same field set twice.
  std::vector<const WindowField*> seen;
  for (const auto& [key, value] : record.items()) {
    const WindowField* field = field_for(key);
    // A key that names no field is skipped without an error.
    if (field == nullptr) continue;
    if (std::ranges::find(seen, field) != seen.end()) {
      refuse(key, "sets \"" + std::string(field->key) + "\" a second time");
    }
    seen.push_back(field);
    // Fields the record leaves out keep the values of a default-constructed WindowConfig.
    field->read(window, key, value);
  }
  return window;
}

}  // namespace pelmo::config
