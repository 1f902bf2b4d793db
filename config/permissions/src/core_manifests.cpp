// The framework's core modules (the window module is in window_manifest.cpp)
// and "core", whose default set groups the modules' default sets.
#include "manifest_building.hpp"

namespace pelmo::config::manifest_building {

namespace {

// Members of the "core" default set. Each names a set by manifest key and "default":
// "core:window:default" splits at its last colon, index 11, into key "core:window" and name
// "default". The list also reaches webview and image, whose default sets the main capability gets
// only through "core:default".
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// Command names as they are called; command_pair_manifest turns each into "allow-" or "deny-" plus
// the name with '_' written as '-', so "bundle_type" gives "allow-bundle-type" and
// "deny-bundle-type".
constexpr std::string_view kAppCommands[] = {
    "app_hide",          "app_show",          "bundle_type",
    "default_window_icon", "fetch_data_store_identifiers", "identifier",
    "name",              "register_listener", "remove_data_store",
    "remove_listener",   "set_app_theme",     "set_dock_visibility",
    "version",           "webframe_version",
};
// Members must equal those generated names exactly, or resolving the set fails. Only 7 of the 14
// app commands are here, so app_hide, set_app_theme and the others each need their own allow-
// grant.
constexpr std::string_view kAppDefault[] = {
    "allow-version",    "allow-name",        "allow-webframe-version",
    "allow-identifier", "allow-bundle-type", "allow-register-listener",
    "allow-remove-listener",
};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Sets expand in member order, not command order. All four event commands are in the default.
constexpr std::string_view kEventDefault[] = {"allow-listen", "allow-unlisten", "allow-emit",
                                              "allow-emit-to"};

constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {"allow-new", "allow-from-bytes", "allow-from-path",
                                              "allow-rgba", "allow-size"};

// 22 commands, and the default set below allows every one. The nsapp names keep their underscores
// here; they become hyphens only in the generated permission names.
constexpr std::string_view kMenuCommands[] = {
    "append",          "create_default",     "get",
    "insert",          "is_checked",         "is_enabled",
    "items",           "new",                "popup",
    "prepend",         "remove",             "remove_at",
    "set_accelerator", "set_as_app_menu",    "set_as_help_menu_for_nsapp",
    "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked",
    "set_enabled",     "set_icon",           "set_text",
    "text",
};
constexpr std::string_view kMenuDefault[] = {
    "allow-new",          "allow-append",          "allow-prepend",
    "allow-insert",       "allow-remove",          "allow-remove-at",
    "allow-items",        "allow-get",             "allow-popup",
    "allow-create-default", "allow-set-as-app-menu", "allow-set-as-window-menu",
    "allow-text",         "allow-set-text",        "allow-is-enabled",
    "allow-set-enabled",  "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked",
    "allow-set-icon",
};

constexpr std::string_view kPathCommands[] = {"basename", "dirname", "extname", "is_absolute",
                                              "join",     "normalize", "resolve", "resolve_directory"};
constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new",      "remove_by_id",                "set_icon",
    "set_icon_as_template",  "set_menu", "set_show_menu_on_left_click",
    "set_temp_dir_path",     "set_title", "set_tooltip",    "set_visible",
};
constexpr std::string_view kTrayDefault[] = {
    "allow-new",         "allow-get-by-id",         "allow-remove-by-id",
    "allow-set-icon",    "allow-set-menu",          "allow-set-tooltip",
    "allow-set-title",   "allow-set-visible",       "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-show-menu-on-left-click",
};

// Of these 18 commands the default set allows only 4. Creating, moving, resizing or closing web
// views needs an explicit allow- permission.
constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data",  "create_webview",        "create_webview_window",
    "get_all_webviews",         "internal_toggle_devtools", "print",
    "reparent",                 "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus",        "set_webview_position",  "set_webview_size",
    "set_webview_zoom",         "webview_close",         "webview_hide",
    "webview_position",         "webview_show",          "webview_size",
};
constexpr std::string_view kWebviewDefault[] = {"allow-get-all-webviews", "allow-webview-position",
                                                "allow-webview-size", "allow-internal-toggle-devtools"};

}  // namespace

// "core" gets a default set and no permissions of its own, so "core:default" is the only grant
// that can name it.
void add_core_manifests(ManifestMap& manifests) {
  PermissionManifest core;
  core.default_permission = permission_set("default"sv, kCoreDefault);
  manifests.insert("core"sv, std::move(core));

  // The command arrays are template arguments bound by reference, which needs the static storage
  // they have here. The generated names sit in static buffers, so the map keys stay valid.
  manifests.insert("core:app"sv, command_pair_manifest<kAppCommands>(kAppDefault));
  manifests.insert("core:event"sv, command_pair_manifest<kEventCommands>(kEventDefault));
  manifests.insert("core:image"sv, command_pair_manifest<kImageCommands>(kImageDefault));
  manifests.insert("core:menu"sv, command_pair_manifest<kMenuCommands>(kMenuDefault));
  manifests.insert("core:path"sv, command_pair_manifest<kPathCommands>(kPathDefault));
  // Resources has a single command, close, and its default set allows it.
  manifests.insert("core:resources"sv, command_pair_manifest<kResourcesCommands>(kResourcesDefault));
  manifests.insert("core:tray"sv, command_pair_manifest<kTrayCommands>(kTrayDefault));
  manifests.insert("core:webview"sv, command_pair_manifest<kWebviewCommands>(kWebviewDefault));
}

}  // namespace pelmo::config::manifest_building
