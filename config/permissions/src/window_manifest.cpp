// The framework's window module: a pair for each of its 76 commands.
#include "manifest_building.hpp"

namespace pelmo::config::manifest_building {

namespace {

// Command names in snake_case form; the default set below names them in the allow- form with
// hyphens, so is_always_on_top is granted as allow-is-always-on-top.
constexpr std::string_view kWindowCommands[] = {
    "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
    "set_always_on_bottom", "set_always_on_top", "set_background_color", "set_badge_count",
    "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations",
    "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable",
    "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
    "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
    "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
    "unminimize",
};

// The members of the manifest's default set. In resolve, each member is looked up by name in this
// manifest, so a name that matches no permission here makes any grant of "core:window:default"
// fatal.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows",  "allow-scale-factor",     "allow-inner-position",
    "allow-outer-position",   "allow-inner-size",       "allow-outer-size",
    "allow-is-fullscreen",    "allow-is-minimized",     "allow-is-maximized",
    "allow-is-focused",       "allow-is-decorated",     "allow-is-resizable",
    "allow-is-maximizable",   "allow-is-minimizable",   "allow-is-closable",
    "allow-is-visible",       "allow-is-enabled",       "allow-title",
    "allow-current-monitor",  "allow-primary-monitor",  "allow-monitor-from-point",
    "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-internal-toggle-maximize",
};

}  // namespace

void add_window_manifest(ManifestMap& manifests) {
  // Registered under "core:window", so identifiers such as "core:window:allow-title" use the
  // two-colon form that only core keys allow, and resolve files the module's commands under keys
  // like "plugin:window|title".
  manifests.insert("core:window"sv, command_pair_manifest<kWindowCommands>(kWindowDefault));
}

}  // namespace pelmo::config::manifest_building
