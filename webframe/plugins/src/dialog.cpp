#include "webframe/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "webframe/gtk_window.hpp"

namespace webframe::plugins {

namespace {

std::string optional_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) throw std::invalid_argument(std::string("`") + key + "` must be a string");
  return it->get<std::string>();
}

bool optional_flag(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  if (!it->is_boolean()) throw std::invalid_argument(std::string("`") + key + "` must be a boolean");
  return it->get<bool>();
}

const Json& object_arguments(const Json& arguments) {
  if (!arguments.is_object()) throw std::invalid_argument("the arguments must be an object");
  return arguments;
}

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

std::vector<std::string> chooser_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* it = files; it; it = it->next) {
    auto* file = G_FILE(it->data);
    if (char* path = g_file_get_path(file)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  g_slist_free_full(files, g_object_unref);
  return paths;
}

// The name with each byte that is not part of a valid UTF-8 character written as \xNN.
std::string escape_invalid_utf8(const std::string& name) {
  std::string shown;
  const char* at = name.data();
  const char* const end = at + name.size();
  while (at < end) {
    const char* valid_end = nullptr;
    g_utf8_validate(at, end - at, &valid_end);
    shown.append(at, valid_end);
    if (valid_end == end) break;
    char escaped[5];
    g_snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(*valid_end));
    shown += escaped;
    at = valid_end + 1;
  }
  return shown;
}

struct ChooserCall {
  OpenOptions options;
  AnswerChannel answer;
  GtkFileChooserNative* native;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) chosen = chooser_paths(GTK_FILE_CHOOSER(dialog));
  answer_open(call->options, chosen, call->answer);
  g_object_unref(call->native);
}

void run_chooser(GtkFileChooserAction action, OpenOptions options, AnswerChannel answer, PluginHost& host) {
  const bool saving = action == GTK_FILE_CHOOSER_ACTION_SAVE;
  std::string title = options.title;
  if (title.empty()) title = saving ? "Save File" : (options.directory ? "Select Folder" : "Open File");
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), parent_window(host), action, saving ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (!saving) gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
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
    if (g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
    } else if (saving) {
      gchar* dir = g_path_get_dirname(options.default_path.c_str());
      gchar* base = g_path_get_basename(options.default_path.c_str());
      if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, dir);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(dir);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, options.default_path.c_str());
    }
  }
  auto* call = new ChooserCall{std::move(options), std::move(answer), native};
  g_signal_connect(native, "response", G_CALLBACK(on_chooser_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

enum class Buttons { Ok, OkCancel, YesNo };

struct MessageCall {
  AnswerChannel answer;
  Buttons buttons;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
  const bool accepted = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
  if (call->buttons == Buttons::Ok) {
    call->answer.resolve(nullptr);
  } else {
    call->answer.resolve(accepted);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void run_message(const MessageOptions& options, Buttons buttons, AnswerChannel answer, PluginHost& host) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (options.kind == "error") type = GTK_MESSAGE_ERROR;
  if (buttons != Buttons::Ok && options.kind.empty()) type = GTK_MESSAGE_QUESTION;
  GtkWidget* dialog = gtk_message_dialog_new(parent_window(host), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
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
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.cancel_label, "_No"), GTK_RESPONSE_NO);
      gtk_dialog_add_button(GTK_DIALOG(dialog), label(options.ok_label, "_Yes"), GTK_RESPONSE_YES);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
      break;
  }
  auto* call = new MessageCall{std::move(answer), buttons};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), call);
  gtk_widget_show(dialog);
}

bool handle(std::string_view command, CallRecord record, PluginHost& host) {
  const Json* arguments = std::get_if<Json>(&record.message.payload);
  if (!arguments) {
    record.answer.reject("the dialog plug-in takes JSON arguments");
    return true;
  }
  try {
    if (command == "open") {
      OpenOptions options = read_open_options(*arguments);
      const auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      run_chooser(action, std::move(options), std::move(record.answer), host);
    } else if (command == "save") {
      OpenOptions options = read_open_options(*arguments);
      options.directory = false;
      options.multiple = false;
      run_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, std::move(options), std::move(record.answer), host);
    } else if (command == "message") {
      run_message(read_message_options(*arguments), Buttons::Ok, std::move(record.answer), host);
    } else if (command == "ask") {
      run_message(read_message_options(*arguments), Buttons::YesNo, std::move(record.answer), host);
    } else if (command == "confirm") {
      run_message(read_message_options(*arguments), Buttons::OkCancel, std::move(record.answer), host);
    } else {
      return false;
    }
  } catch (const std::invalid_argument& e) {
    record.answer.reject("invalid args for dialog." + std::string(command) + ": " + e.what());
  }
  return true;
}

}  // namespace

OpenOptions read_open_options(const Json& arguments) {
  const Json& args = object_arguments(arguments);
  OpenOptions o;
  auto it = args.find("options");
  if (it == args.end() || it->is_null()) return o;
  if (!it->is_object()) throw std::invalid_argument("`options` must be an object");
  const Json& opts = *it;
  o.multiple = optional_flag(opts, "multiple");
  o.directory = optional_flag(opts, "directory");
  o.title = optional_text(opts, "title");
  o.default_path = optional_text(opts, "defaultPath");
  if (auto f = opts.find("filters"); f != opts.end() && !f->is_null()) {
    if (!f->is_array()) throw std::invalid_argument("`filters` must be a list");
    for (const auto& entry : *f) {
      if (!entry.is_object()) throw std::invalid_argument("each filter must be an object");
      FileFilter filter;
      filter.name = optional_text(entry, "name");
      auto e = entry.find("extensions");
      if (e == entry.end() || !e->is_array()) throw std::invalid_argument("each filter needs a list of `extensions`");
      for (const auto& ext : *e) {
        if (!ext.is_string()) throw std::invalid_argument("extensions must be strings");
        std::string text = ext.get<std::string>();
        if (text.starts_with('.')) text.erase(text.begin());
        if (!text.empty()) filter.extensions.push_back(std::move(text));
      }
      o.filters.push_back(std::move(filter));
    }
  }
  return o;
}

std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower != upper) {
      pattern += '[';
      pattern += lower;
      pattern += upper;
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void answer_open(const OpenOptions& options, const std::optional<std::vector<std::string>>& chosen,
                 const AnswerChannel& answer) {
  if (!chosen || chosen->empty()) return answer.resolve(nullptr);
  for (const auto& path : *chosen) {
    // The page's strings are Unicode: such a name could reach it only altered,
    // and the page would then work on a path that names something else.
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
      return answer.reject("The selected path is not valid UTF-8: " + escape_invalid_utf8(path));
    }
  }
  if (options.multiple) return answer.resolve(Json(*chosen));
  answer.resolve(Json(chosen->front()));
}

MessageOptions read_message_options(const Json& arguments) {
  const Json& args = object_arguments(arguments);
  MessageOptions o;
  auto it = args.find("message");
  if (it == args.end() || !it->is_string()) throw std::invalid_argument("`message` must be a string");
  o.message = it->get<std::string>();
  o.title = optional_text(args, "title");
  o.kind = optional_text(args, "kind");
  if (!o.kind.empty() && o.kind != "info" && o.kind != "warning" && o.kind != "error") {
    throw std::invalid_argument("`kind` must be info, warning or error");
  }
  o.ok_label = optional_text(args, "okLabel");
  o.cancel_label = optional_text(args, "cancelLabel");
  return o;
}

Plugin dialog() { return Plugin{"dialog", kScript, handle}; }

}  // namespace webframe::plugins
