/*
 * Provides the dialog plug-in's commands (open, save, message, ask, confirm) and a page script
 * that swaps window.alert and window.confirm for calls to message and confirm. handle checks that
 * the payload is JSON, sends open and save to choose, which reads OpenOptions and shows a native
 * file chooser, and sends the three message-box commands to show_message, which shows a
 * GtkMessageDialog. Neither dialog blocks: the call's AnswerChannel is moved into a heap object
 * bound to the dialog's "response" handler, which settles the page's promise when the user
 * answers, and free_call deletes that object when the handler goes. Malformed arguments reject the
 * call with a text naming the command.
 */
#include "webframe/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <utility>

#include "dialog_options.hpp"
#include "webframe/gtk_window.hpp"
#include "webframe/owned.hpp"

namespace webframe::plugins {

namespace {

// The page's alert and confirm boxes become native dialogs.
constexpr const char* kScript = R"JS(
function text(message) { return message === undefined ? '' : String(message); }
Object.defineProperty(window, 'alert', { value: function alert(message) {
  invoke('plugin:dialog|message', { message: text(message) }).catch(function (e) { console.error(e); });
}, writable: true, configurable: true });
Object.defineProperty(window, 'confirm', { value: function confirm(message) {
  return invoke('plugin:dialog|confirm', { message: text(message) });
}, writable: true, configurable: true });
)JS";

// g_file_get_path gives null for a file with no local path; such files are skipped, not answered
// as empty strings.
std::vector<std::string> chooser_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  const gtk::Owned<GSList> files(gtk_file_chooser_get_files(chooser));
  for (GSList* it = files.get(); it; it = it->next) {
    if (const gtk::Owned<char> path(g_file_get_path(G_FILE(it->data))); path) paths.emplace_back(path.get());
  }
  return paths;
}

// The options travel with the answer because answer_open needs `multiple` to choose between a list
// and a single path.
struct ChooserCall {
  OpenOptions options;
  AnswerChannel answer;
};

// Used as the closure's destroy notify, so the call object is deleted exactly when its "response"
// handler is disconnected or the dialog is finalized.
template <class Call>
void free_call(gpointer data, GClosure*) {
  delete static_cast<Call*>(data);
}

// The call lives as long as the chooser's "response" handler: it is freed
// when the chooser goes, answered or not (an unanswered call's channel then
// answers for itself).
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // Any response other than accept (cancel, closing the chooser) leaves `chosen` empty, which
  // answer_open turns into null.
  auto* call = static_cast<ChooserCall*>(data);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chooser_paths(GTK_FILE_CHOOSER(dialog));
  answer_open(call->options, chosen, call->answer);
  g_object_unref(dialog);  // the reference it was made with; frees the call
}

// The window under an open chooser is going: the chooser goes with it.
void end_chooser(GtkWidget*, gpointer dialog) {
  // Its call goes unanswered, and is freed with the handler.
  g_signal_handlers_disconnect_matched(dialog, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                       reinterpret_cast<gpointer>(on_chooser_response), nullptr);
  // The handler was disconnected first, so on_chooser_response can no longer run for this dialog;
  // the unref below drops the reference that it would otherwise have dropped.
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
}

// Untitled choosers get a title from the action: an open call with directory set and no title
// shows "Select Folder".
void run_chooser(GtkFileChooserAction action, OpenOptions options, AnswerChannel answer, PluginHost& host) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  std::string title = options.title;
  if (title.empty()) title = saving ? "Save File" : (options.directory ? "Select Folder" : "Open File");
  GtkWindow* parent = parent_window(host);
  auto native = gtk::adopt(
      gtk_file_chooser_native_new(title.c_str(), parent, action, saving ? "_Save" : "_Open", "_Cancel"));
  auto* chooser = GTK_FILE_CHOOSER(native.get());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native.get()), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  // Multiple selection applies only to opening; a save chooser always asks before overwriting a
  // file.
  if (!saving) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // Folder choosers ignore the filters, since they match file names.
  if (!options.directory) {
    for (const auto& f : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  if (options.default_path.empty() && options.directory) {
    // A folder chooser would otherwise open on the recent files, where a
    // typed folder cannot be chosen.
    gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
  } else if (!options.default_path.empty()) {
    // Example for save with "/home/u/out.txt": the chooser opens in /home/u (only when that folder
    // exists) with "out.txt" typed as the name; an open call would preselect the file instead, and
    // an existing folder is simply opened.
    if (g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    } else if (saving) {
      const auto dir = gtk::adopt(g_path_get_dirname(options.default_path.c_str()));
      const auto base = gtk::adopt(g_path_get_basename(options.default_path.c_str()));
      if (g_file_test(dir.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir.get());
      gtk_file_chooser_set_current_name(chooser, base.get());
    } else {
      gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
    }
  }
  // The shown chooser holds its own reference until it answers or its window goes.
  auto* dialog = GTK_NATIVE_DIALOG(native.release());
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response),
                        new ChooserCall{std::move(options), std::move(answer)}, free_call<ChooserCall>,
                        G_CONNECT_DEFAULT);
  // g_signal_connect_object ties the connection to the dialog's life, so end_chooser is never
  // called with a dialog that has already been finalized.
  if (parent) g_signal_connect_object(parent, "destroy", G_CALLBACK(end_chooser), dialog, G_CONNECT_DEFAULT);
  gtk_native_dialog_show(dialog);
}

// Which buttons a message box shows, and so whether its answer is null or a boolean.
enum class Buttons { Ok, OkCancel, YesNo };

struct MessageCall {
  AnswerChannel answer;
  Buttons buttons;
};

// The call is freed with the dialog, which goes when it answers or with its window.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  // An OK-only box resolves null; the others resolve true for OK or Yes and false for any other
  // response, closing the window included.
  auto* call = static_cast<MessageCall*>(data);
  const bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  if (call->buttons == Buttons::Ok) {
    call->answer.resolve(nullptr);
  } else {
    call->answer.resolve(accepted);
  }
  // Destroying the dialog also frees the MessageCall through free_call.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// With an empty kind, a box that asks something gets the question icon: confirm with no kind shows
// a question, message with no kind shows info.
void run_message(const MessageOptions& options, Buttons buttons, AnswerChannel answer, PluginHost& host) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (options.kind == "error") type = GTK_MESSAGE_ERROR;
  if (buttons != Buttons::Ok && options.kind.empty()) type = GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(host), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  // The returned pointer points into options, which outlives every gtk_dialog_add_button call
  // below.
  auto label = [](const std::string& given, const char* fallback) { return given.empty() ? fallback : given.c_str(); };
  switch (buttons) {
    case Buttons::Ok:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "_OK"), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      break;
    case Buttons::OkCancel:
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "_Cancel"), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "_OK"), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
      break;
    case Buttons::YesNo:
      // Yes and No reuse okLabel and cancelLabel.
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "_No"), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "_Yes"), GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
      break;
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response), new MessageCall{std::move(answer), buttons},
                        free_call<MessageCall>, G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
}

// Shows the chooser of an open or save call; the reason when its options are malformed.
Result<void> choose(std::string_view command, const Json& arguments, AnswerChannel& answer, PluginHost& host) {
  auto options = read_open_options(arguments);
  if (!options) return options.error();
  // A save always yields one file, so the folder and multiple flags read from the page are
  // overridden.
  if (command == "save") {
    options->directory = false;
    options->multiple = false;
    run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(*options), std::move(answer), host);
  } else {
    const auto action = options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    run_chooser(action, std::move(*options), std::move(answer), host);
  }
  return {};
}

// The buttons of the message-box commands; nothing for another command.
std::optional<Buttons> message_buttons(std::string_view command) {
  if (command == "message") return Buttons::Ok;
  if (command == "ask") return Buttons::YesNo;
  if (command == "confirm") return Buttons::OkCancel;
  return std::nullopt;
}

// Shows a message box; the reason when its arguments are malformed.
Result<void> show_message(Buttons buttons, const Json& arguments, AnswerChannel& answer, PluginHost& host) {
  auto options = read_message_options(arguments);
  if (!options) return options.error();
  run_message(*options, buttons, std::move(answer), host);
  return {};
}

// Returns false only for a command this plug-in does not know, leaving the call untaken; a payload
// that is not JSON is rejected and taken whatever the command name.
bool handle(std::string_view command, CallRecord record, PluginHost& host) {
  const Json* arguments = std::get_if<Json>(&record.message.payload);
  if (!arguments) {
    record.answer.reject("the dialog plug-in takes JSON arguments");
    return true;
  }
  Result<void> shown;
  if (command == "open" || command == "save") {
    shown = choose(command, *arguments, record.answer, host);
  } else if (const auto buttons = message_buttons(command)) {
    shown = show_message(*buttons, *arguments, record.answer, host);
  } else {
    return false;
  }
  // Example: a save whose options is a number is rejected with "invalid args for dialog.save:
  // `options` must be an object".
  if (!shown) record.answer.reject("invalid args for dialog." + std::string(command) + ": " + shown.error().text);
  return true;
}

}  // namespace

Plugin dialog() { return Plugin{"dialog", kScript, handle}; }

}  // namespace webframe::plugins
