// A JSON picture of the context for inspection tools.
#include "pelmo/config/context.hpp"
#include "window_fields.hpp"

namespace pelmo::config {
namespace {

using nlohmann::json;

// Copies each view into a JSON string, so the result owns its text; an empty list gives [] rather
// than null.
json texts(std::span<const std::string_view> list) {
  json out = json::array();
  for (std::string_view s : list) out.push_back(s);
  return out;
}

// An absent value becomes JSON null, so the key is still written and readers can count on it.
template <typename T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

// The keys and the set of fields come from the window_fields() table; an entry without a describe
// function is left out.
json describe_window(const WindowConfig& w) {
  json out = json::object();
  for (const WindowField& field : window_fields()) {
    if (field.describe) out[std::string(field.key)] = field.describe(w);
  }
  return out;
}

// Each permission is written as its identifier text only.
json describe_capability(const Capability& cap) {
  json permissions = json::array();
  for (const auto& p : cap.permissions) permissions.push_back(p.identifier.text());
  return {{"identifier", cap.identifier},
          {"description", cap.description},
          {"local", cap.local},
          {"windows", texts(cap.windows)},
          {"webviews", texts(cap.webviews)},
          {"permissions", permissions}};
}

// A plain list, or the allow and deny lists.
json describe_asset_scope(const SecurityConfig& security) {
  // A plain list becomes a JSON array and the allow/deny form becomes an object, so a reader can
  // tell them apart by JSON type.
  if (const auto* list = std::get_if<std::vector<std::string_view>>(&security.asset_protocol_scope)) {
    return texts(*list);
  }
  const auto& lists = std::get<FsScopeLists>(security.asset_protocol_scope);
  return {{"allow", texts(lists.allow)}, {"deny", texts(lists.deny)}};
}

json describe_config(const ApplicationConfig& c) {
  json windows = json::array();
  for (const auto& w : c.windows) windows.push_back(describe_window(w));
  json capabilities = json::array();
  for (const auto& cap : c.security.capabilities) capabilities.push_back(describe_capability(cap));
  const json scope = describe_asset_scope(c.security);
  json plugins = json::object();
  for (const auto& [name, settings] : c.plugins) plugins[name] = settings;
  // Only part of the configuration is written: headers, build commands, bundle descriptions,
  // further settings and the boolean API switches are left out.
  return {
      {"productName", c.product_name},
      {"version", c.version},
      {"identifier", c.identifier},
      {"windows", windows},
      {"security",
       {{"csp", optional_json(c.security.content_security_policy)},
        {"devCsp", optional_json(c.security.dev_content_security_policy)},
        {"capabilities", capabilities},
        {"assetProtocol", {{"enable", c.security.asset_protocol_enabled}, {"scope", scope}}},
        {"pattern", pattern_name(c.security.pattern)},
        {"freezePrototype", c.security.freeze_prototype}}},
      {"build",
       {{"devUrl", c.build.dev_url ? json(std::string(c.build.dev_url->buffer())) : json(nullptr)},
        {"frontendDist", optional_json(c.build.frontend_dist)}}},
      {"bundle", {{"active", c.bundle.active}, {"icon", texts(c.bundle.icons)}}},
      {"plugins", plugins},
  };
}

}  // namespace

// get() decompresses every stored file in full, so the cost is one complete brotli decode per
// table entry.
json describe_context_extras(const ApplicationContext& context) {
  const PackageInfo& p = context.package_info;
  json files = json::array();
  // The counter follows iterate(), which yields entries in slot order, so it matches each entry's
  // table index.
  std::size_t slot = 0;
  for (const EmbeddedFile& file : context.assets->iterate()) {
    // This is null when the key does not find its entry again or its stream fails to decompress.
    const auto bytes = context.assets->get(file.key);
    files.push_back({{"slot", slot++},
                     {"key", file.key},
                     {"compressed", file.data.size()},
                     {"decompressed", bytes ? json(bytes->size()) : json(nullptr)}});
  }
  json hashes = json::array();
  // Only "/index.html" is asked for: the global hashes, then that page's own.
  for (const CspHash& h : context.assets->csp_hashes("/index.html")) {
    hashes.push_back({{"kind", h.kind == CspHashKind::Script ? "script" : "style"}, {"value", h.text}});
  }
  // The icon stays null when absent; for the default 32x32 RGBA icon, bytes is 32*32*4 = 4096.
  json icon = nullptr;
  if (context.default_window_icon) {
    icon = {{"width", context.default_window_icon->width},
            {"height", context.default_window_icon->height},
            {"bytes", context.default_window_icon->rgba.size()}};
  }
  return {
      {"config", describe_config(context.config)},
      {"packageInfo",
       {{"name", p.name},
        {"version", p.version.to_string()},
        {"authors", p.authors},
        {"description", p.description},
        {"packageName", p.package_name}}},
      {"defaultWindowIcon", icon},
      {"embeddedAssets", {{"files", files}, {"cspHashes", hashes}}},
  };
}

}  // namespace pelmo::config
