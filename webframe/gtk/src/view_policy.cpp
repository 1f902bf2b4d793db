// What the web view may load and what it may be handed by other programs.
#include "running_app.hpp"
#include "webframe/scheme.hpp"

namespace webframe::gtk {

namespace {

// The web view shows the app's own page and nothing else: a navigation of any
// frame to another address (a dropped file or link, a followed link, a script
// setting location) is refused, and so is every new window. Links meant for
// the system's handler are sent there by the shell plug-in's script, which
// cancels the click before any navigation starts.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && is_app_address(uri)) return FALSE;  // WebKit's own decision: load it
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// The framework's own drag-and-drop handling: a drag from another program is
// answered here and never reaches the web view, whose default would load a
// dropped file or link in place of the app. The page takes no drop, so such a
// drop is refused and nothing changes. Drags within the page stay the web
// view's. These handlers run before the web view's own.
bool from_another_program(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!from_another_program(context)) return FALSE;
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!from_another_program(context)) return FALSE;
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (from_another_program(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData*, guint, guint,
                           gpointer) {
  if (from_another_program(context)) g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void guard_view(WebKitWebView* view, bool take_drops) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (!take_drops) return;
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
}

}  // namespace webframe::gtk
