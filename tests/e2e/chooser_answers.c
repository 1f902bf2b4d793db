/* A GTK 3 module for the end-to-end tests: answers the app's file choosers
 * the way the test asks, through the chooser's own API and its own buttons,
 * so that the app reads the chosen files on "response" exactly as it does
 * for a user. Typed keys raced the chooser (an Open button kept insensitive
 * for a moment after the entry changed, keys lost before the entry was
 * realised); here every step waits for the state it needs.
 *
 * Loaded with GTK_MODULES=<absolute path of this module>. PELMO_CHOOSER_ANSWERS
 * names a folder; without it the module does nothing, so the web view's own
 * processes that load GTK are left alone. The test writes the answer for the
 * next chooser to <folder>/answer, atomically (write elsewhere, then rename):
 *   accept\n<path>\n[<path>\n...]   these files (one folder), or this folder
 *   cancel\n
 * Every chooser that is shown takes the waiting answer, or waits for one: a
 * chooser that gets none stays open. What happened is appended to
 * <folder>/events, a line each:
 *   shown\t<title>
 *   answered\t<title>\taccept|cancel
 *   failed\t<title>\t<why>            (also printed to standard error)
 */
#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <string.h>
#include <unistd.h>

enum { kPollMs = 20 };
/* How long a chooser may take to show the files it was given. */
static const gint64 kShowDeadlineUs = 30 * G_TIME_SPAN_SECOND;

static gchar *answers_folder;

typedef struct {
  GtkDialog *dialog; /* referenced until the watch ends */
  gchar **paths;     /* the accepted paths, once an accept answer came */
  gint64 deadline;   /* when the chooser must show them by */
} Watch;

static const char *title_of(const Watch *watch) {
  const char *title = gtk_window_get_title(GTK_WINDOW(watch->dialog));
  return title ? title : "";
}

static void report(const char *line) {
  g_autofree gchar *path = g_build_filename(answers_folder, "events", NULL);
  g_autofree gchar *text = g_strconcat(line, "\n", NULL);
  const int fd = g_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    g_printerr("chooser answers: cannot open %s: %s\n", path, g_strerror(errno));
    return;
  }
  /* One write per line: the test reads whole lines. */
  const gsize length = strlen(text);
  if (write(fd, text, length) != (gssize)length) g_printerr("chooser answers: cannot write %s\n", path);
  close(fd);
}

static void fail(const Watch *watch, const char *why) {
  g_printerr("chooser answers: FAILED: the chooser '%s': %s\n", title_of(watch), why);
  g_autofree gchar *line = g_strdup_printf("failed\t%s\t%s", title_of(watch), why);
  report(line);
}

static void end_watch(Watch *watch) {
  g_object_set_data(G_OBJECT(watch->dialog), "pelmo-chooser-watched", NULL);
  g_object_unref(watch->dialog);
  g_strfreev(watch->paths);
  g_free(watch);
}

/* The answer waiting for the next chooser, taken away; NULL when none is. */
static gchar **take_answer(void) {
  g_autofree gchar *path = g_build_filename(answers_folder, "answer", NULL);
  g_autofree gchar *text = NULL;
  if (!g_file_get_contents(path, &text, NULL, NULL)) return NULL;
  g_unlink(path);
  return g_strsplit(g_strchomp(text), "\n", -1);
}

/* Whether the chooser would give exactly the wanted paths now. */
static gboolean shows(GtkFileChooser *chooser, gchar **wanted, GString *seen) {
  GSList *files = gtk_file_chooser_get_files(chooser);
  guint count = 0;
  gboolean all_wanted = TRUE;
  for (GSList *it = files; it; it = it->next, ++count) {
    g_autofree gchar *path = g_file_get_path(G_FILE(it->data));
    g_string_append_printf(seen, " '%s'", path ? path : "(not local)");
    gboolean found = FALSE;
    for (gchar **want = wanted; *want && !found; ++want) {
      g_autoptr(GFile) file = g_file_new_for_path(*want);
      found = g_file_equal(file, G_FILE(it->data));
    }
    all_wanted = all_wanted && found;
  }
  g_slist_free_full(files, g_object_unref);
  return all_wanted && count == g_strv_length(wanted);
}

/* Gives the chooser the wanted paths; it shows them once it has read their folder. */
static void choose(GtkFileChooser *chooser, gchar **paths) {
  gtk_file_chooser_unselect_all(chooser);
  switch (gtk_file_chooser_get_action(chooser)) {
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
    case GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER:
      /* With nothing selected, a folder chooser gives its current folder. */
      gtk_file_chooser_set_current_folder(chooser, paths[0]);
      break;
    case GTK_FILE_CHOOSER_ACTION_SAVE:
      gtk_file_chooser_set_filename(chooser, paths[0]);
      break;
    case GTK_FILE_CHOOSER_ACTION_OPEN:
    default:
      for (gchar **path = paths; *path; ++path) gtk_file_chooser_select_filename(chooser, *path);
      break;
  }
}

/* Clicks the dialog's button for `response`, as a user would. */
static void click(Watch *watch, GtkResponseType response) {
  GtkWidget *button = gtk_dialog_get_widget_for_response(watch->dialog, response);
  if (!button && response == GTK_RESPONSE_ACCEPT)
    button = gtk_dialog_get_widget_for_response(watch->dialog, GTK_RESPONSE_OK);
  if (!GTK_IS_BUTTON(button)) {
    fail(watch, "it has no button for the answer");
    return;
  }
  gtk_button_clicked(GTK_BUTTON(button));
  /* The app hides the chooser as it takes the answer; one still shown refused it. */
  if (gtk_widget_get_mapped(GTK_WIDGET(watch->dialog))) {
    fail(watch, "it stayed open after its button was clicked");
    return;
  }
  g_autofree gchar *line =
      g_strdup_printf("answered\t%s\t%s", title_of(watch), response == GTK_RESPONSE_CANCEL ? "cancel" : "accept");
  report(line);
}

static GtkWidget *accept_button(const Watch *watch) {
  GtkWidget *button = gtk_dialog_get_widget_for_response(watch->dialog, GTK_RESPONSE_ACCEPT);
  return button ? button : gtk_dialog_get_widget_for_response(watch->dialog, GTK_RESPONSE_OK);
}

/* One look at a shown chooser: take an answer, or wait until the chooser
 * shows the answer's paths with its accept button sensitive, then accept. */
static gboolean tick(gpointer data) {
  Watch *watch = data;
  if (!gtk_widget_get_mapped(GTK_WIDGET(watch->dialog))) {
    end_watch(watch); /* closed by someone else: the app, or its window going */
    return G_SOURCE_REMOVE;
  }
  if (!watch->paths) {
    gchar **answer = take_answer();
    if (!answer) return G_SOURCE_CONTINUE;
    if (g_strcmp0(answer[0], "cancel") == 0) {
      g_strfreev(answer);
      click(watch, GTK_RESPONSE_CANCEL);
      end_watch(watch);
      return G_SOURCE_REMOVE;
    }
    if (g_strcmp0(answer[0], "accept") != 0 || !answer[1]) {
      fail(watch, "the answer is neither 'cancel' nor 'accept' with paths");
      g_strfreev(answer);
      end_watch(watch);
      return G_SOURCE_REMOVE;
    }
    watch->paths = g_strdupv(answer + 1);
    g_strfreev(answer);
    watch->deadline = g_get_monotonic_time() + kShowDeadlineUs;
    choose(GTK_FILE_CHOOSER(watch->dialog), watch->paths);
  }
  g_autoptr(GString) seen = g_string_new(NULL);
  const gboolean shown = shows(GTK_FILE_CHOOSER(watch->dialog), watch->paths, seen);
  GtkWidget *button = accept_button(watch);
  const gboolean ready = button && gtk_widget_is_sensitive(button);
  if (shown && ready) {
    click(watch, GTK_RESPONSE_ACCEPT);
    end_watch(watch);
    return G_SOURCE_REMOVE;
  }
  if (g_get_monotonic_time() < watch->deadline) return G_SOURCE_CONTINUE;
  g_autofree gchar *wanted = g_strjoinv("' '", watch->paths);
  g_autofree gchar *why = g_strdup_printf(
      "it did not show '%s' with its accept button sensitive in time; it shows%s, "
      "accept button %s",
      wanted, seen->len ? seen->str : " nothing", button ? (ready ? "sensitive" : "insensitive") : "missing");
  fail(watch, why);
  end_watch(watch);
  return G_SOURCE_REMOVE;
}

static gboolean on_map(GSignalInvocationHint *hint, guint n_values, const GValue *values, gpointer data) {
  (void)hint;
  (void)data;
  if (n_values < 1) return TRUE;
  GObject *object = g_value_get_object(&values[0]);
  if (!GTK_IS_FILE_CHOOSER_DIALOG(object) || g_object_get_data(object, "pelmo-chooser-watched")) return TRUE;
  g_object_set_data(object, "pelmo-chooser-watched", GINT_TO_POINTER(1));
  Watch *watch = g_new0(Watch, 1);
  watch->dialog = GTK_DIALOG(g_object_ref(object));
  g_autofree gchar *line = g_strdup_printf("shown\t%s", title_of(watch));
  report(line);
  /* Acts from the main loop, once the chooser has finished mapping. */
  g_timeout_add(kPollMs, tick, watch);
  return TRUE; /* stay hooked */
}

/* GTK modules given by GTK_MODULES are never unloaded; nothing to undo. */
G_MODULE_EXPORT void gtk_module_init(gint *argc, gchar ***argv);

G_MODULE_EXPORT void gtk_module_init(gint *argc, gchar ***argv) {
  (void)argc;
  (void)argv;
  const char *folder = g_getenv("PELMO_CHOOSER_ANSWERS");
  if (!folder || !*folder) return;
  answers_folder = g_strdup(folder);
  g_type_class_ref(GTK_TYPE_WIDGET); /* creates "map"; kept for the process */
  g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0, on_map, NULL, NULL);
}
