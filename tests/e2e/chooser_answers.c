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
 * chooser that gets none stays open. It acts on the answer only while it is
 * settled (its folder loaded, its path bar complete). What happened is appended to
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
/* How long a chooser may take to settle on the answer it was given. */
static const gint64 kShowDeadlineUs = 30 * G_TIME_SPAN_SECOND;

static gchar *answers_folder;

typedef struct {
  GtkDialog *dialog; /* referenced until the watch ends */
  gchar **paths;     /* the accepted paths, once an accept answer came */
  gboolean cancel;   /* a cancel answer came */
  gboolean moved;    /* the chooser was sent to the answer's folder */
  gboolean selected; /* the files to open were selected in their folder */
  gint64 deadline;   /* when the chooser must show the answer by */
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

/* The answer waiting for the next chooser, taken away; NULL when none is.
 * It is renamed to a name of this module's own before it is read, so an
 * answer the test writes meanwhile stays for the next chooser. */
static gchar **take_answer(void) {
  static guint taken;
  g_autofree gchar *path = g_build_filename(answers_folder, "answer", NULL);
  g_autofree gchar *name = g_strdup_printf("answer.taken.%d.%u", (int)getpid(), ++taken);
  g_autofree gchar *mine = g_build_filename(answers_folder, name, NULL);
  if (g_rename(path, mine) != 0) return NULL;
  g_autofree gchar *text = NULL;
  const gboolean read = g_file_get_contents(mine, &text, NULL, NULL);
  g_unlink(mine);
  return read ? g_strsplit(g_strchomp(text), "\n", -1) : NULL;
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

static GtkWidget *find_by_type_name(GtkWidget *widget, const char *type_name) {
  if (g_strcmp0(G_OBJECT_TYPE_NAME(widget), type_name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return NULL;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget *found = NULL;
  for (GList *it = children; it && !found; it = it->next) found = find_by_type_name(it->data, type_name);
  g_list_free(children);
  return found;
}

typedef struct {
  gboolean image_pending; /* an image still waits for its icon */
  const char *active;     /* the label of the path bar's current folder button */
  gboolean has_active;
} PathBarState;

static void look_at_path_bar_part(GtkWidget *widget, gpointer data) {
  PathBarState *state = data;
  if (GTK_IS_IMAGE(widget) && gtk_image_get_storage_type(GTK_IMAGE(widget)) == GTK_IMAGE_EMPTY)
    state->image_pending = TRUE;
  if (GTK_IS_TOGGLE_BUTTON(widget) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget))) {
    state->has_active = TRUE;
    GtkWidget *label = find_by_type_name(widget, "GtkLabel");
    state->active = label ? gtk_label_get_text(GTK_LABEL(label)) : "";
  }
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), look_at_path_bar_part, data);
}

/* Whether the chooser has finished loading its current folder: no busy
 * cursor (the folder's list is loaded), and a path bar that shows that
 * folder with every button's icon in place. Until then the chooser still
 * has queries running whose answers come back to its path bar; changing
 * folder or closing under them reached an assertion inside GTK. A chooser
 * that opened on its recent files shows no path bar until it is sent to a
 * folder. Sets `why` to what is still missing. */
static gboolean settled(const Watch *watch, const char **why) {
  GdkWindow *window = gtk_widget_get_window(GTK_WIDGET(watch->dialog));
  if (!window || gdk_window_get_cursor(window)) {
    *why = "it is still loading its folder";
    return FALSE;
  }
  GtkWidget *path_bar = find_by_type_name(GTK_WIDGET(watch->dialog), "GtkPathBar");
  if (!path_bar || !gtk_widget_get_mapped(path_bar)) {
    *why = "its path bar is not shown";
    return !watch->moved;
  }
  PathBarState state = {FALSE, NULL, FALSE};
  gtk_container_forall(GTK_CONTAINER(path_bar), look_at_path_bar_part, &state);
  g_autoptr(GFile) folder = gtk_file_chooser_get_current_folder_file(GTK_FILE_CHOOSER(watch->dialog));
  g_autofree gchar *name = folder ? g_file_get_basename(folder) : NULL;
  /* The root's button has an icon and no label. */
  const gboolean shows_folder =
      state.has_active && name && (g_strcmp0(state.active, name) == 0 || (!*state.active && !strcmp(name, "/")));
  if (!shows_folder) {
    *why = "its path bar does not show its current folder yet";
    return FALSE;
  }
  if (state.image_pending) {
    *why = "its path bar still waits for an icon";
    return FALSE;
  }
  return TRUE;
}

/* Whether the chooser is in `path`'s folder (or, for a folder chooser, in `path`). */
static gboolean in_folder_of(GtkFileChooser *chooser, const char *path, gboolean folder_itself) {
  g_autoptr(GFile) file = g_file_new_for_path(path);
  g_autoptr(GFile) folder = folder_itself ? g_object_ref(file) : g_file_get_parent(file);
  g_autoptr(GFile) current = gtk_file_chooser_get_current_folder_file(chooser);
  return folder && current && g_file_equal(folder, current);
}

static GtkTreeView *find_file_list(GtkWidget *widget) {
  if (GTK_IS_TREE_VIEW(widget) &&
      gtk_tree_selection_get_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(widget))) == GTK_SELECTION_MULTIPLE)
    return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return NULL;
  GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkTreeView *found = NULL;
  for (GList *it = children; it && !found; it = it->next) found = find_file_list(it->data);
  g_list_free(children);
  return found;
}

/* Selects the files to open in the loaded folder. The chooser's own call
 * selects one file and drops the selection before it, so each file's row is
 * found through it and the rows are then selected together, as a user's
 * ctrl-clicks would. */
static void select_files(Watch *watch) {
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(watch->dialog);
  GtkTreeView *list = find_file_list(GTK_WIDGET(watch->dialog));
  gtk_file_chooser_unselect_all(chooser);
  if (!list || !watch->paths[1]) {
    for (gchar **path = watch->paths; *path; ++path) gtk_file_chooser_select_filename(chooser, *path);
    return;
  }
  GtkTreeSelection *selection = gtk_tree_view_get_selection(list);
  GList *rows = NULL;
  for (gchar **path = watch->paths; *path; ++path) {
    gtk_file_chooser_select_filename(chooser, *path);
    rows = g_list_concat(rows, gtk_tree_selection_get_selected_rows(selection, NULL));
  }
  for (GList *row = rows; row; row = row->next) gtk_tree_selection_select_path(selection, row->data);
  g_list_free_full(rows, (GDestroyNotify)gtk_tree_path_free);
}

/* One step towards the wanted paths; TRUE once the chooser was asked for all
 * of them. Files to open are selected only once their folder is loaded:
 * selecting several while the chooser still moves there kept only one. */
static gboolean choose(Watch *watch) {
  watch->moved = TRUE;
  GtkFileChooser *chooser = GTK_FILE_CHOOSER(watch->dialog);
  gchar **paths = watch->paths;
  switch (gtk_file_chooser_get_action(chooser)) {
    case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER:
    case GTK_FILE_CHOOSER_ACTION_CREATE_FOLDER:
      /* With nothing selected, a folder chooser gives its current folder. */
      if (!in_folder_of(chooser, paths[0], TRUE)) {
        gtk_file_chooser_unselect_all(chooser);
        gtk_file_chooser_set_current_folder(chooser, paths[0]);
        return FALSE;
      }
      if (!watch->selected) {
        gtk_file_chooser_unselect_all(chooser);
        watch->selected = TRUE;
        return FALSE;
      }
      return TRUE;
    case GTK_FILE_CHOOSER_ACTION_SAVE:
      if (!watch->selected) {
        gtk_file_chooser_set_filename(chooser, paths[0]);
        watch->selected = TRUE;
        return FALSE;
      }
      return TRUE;
    case GTK_FILE_CHOOSER_ACTION_OPEN:
    default:
      if (!in_folder_of(chooser, paths[0], FALSE)) {
        g_autofree gchar *folder = g_path_get_dirname(paths[0]);
        gtk_file_chooser_unselect_all(chooser);
        gtk_file_chooser_set_current_folder(chooser, folder);
        return FALSE;
      }
      if (!watch->selected) {
        select_files(watch);
        watch->selected = TRUE;
        return FALSE;
      }
      return TRUE;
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

/* Takes the waiting answer; FALSE when the watch is over (a bad answer). */
static gboolean take(Watch *watch) {
  gchar **answer = take_answer();
  if (!answer) return TRUE;
  watch->deadline = g_get_monotonic_time() + kShowDeadlineUs;
  if (g_strcmp0(answer[0], "cancel") == 0) {
    watch->cancel = TRUE;
  } else if (g_strcmp0(answer[0], "accept") == 0 && answer[1]) {
    watch->paths = g_strdupv(answer + 1);
  } else {
    fail(watch, "the answer is neither 'cancel' nor 'accept' with paths");
    g_strfreev(answer);
    return FALSE;
  }
  g_strfreev(answer);
  return TRUE;
}

/* One look at a shown chooser: take an answer; then, each step only once the
 * chooser has settled, go to the answer's folder, select its files, and click
 * accept once the chooser shows them with its accept button sensitive. */
static gboolean tick(gpointer data) {
  Watch *watch = data;
  if (!gtk_widget_get_mapped(GTK_WIDGET(watch->dialog))) {
    end_watch(watch); /* closed by someone else: the app, or its window going */
    return G_SOURCE_REMOVE;
  }
  if (!watch->paths && !watch->cancel) {
    if (!take(watch)) {
      end_watch(watch);
      return G_SOURCE_REMOVE;
    }
    if (!watch->paths && !watch->cancel) return G_SOURCE_CONTINUE;
  }
  const char *unsettled = NULL;
  g_autoptr(GString) seen = g_string_new(NULL);
  GtkWidget *button = accept_button(watch);
  const gboolean ready = button && gtk_widget_is_sensitive(button);
  if (settled(watch, &unsettled)) {
    if (watch->cancel) {
      click(watch, GTK_RESPONSE_CANCEL);
      end_watch(watch);
      return G_SOURCE_REMOVE;
    }
    if (choose(watch) && shows(GTK_FILE_CHOOSER(watch->dialog), watch->paths, seen) && ready) {
      click(watch, GTK_RESPONSE_ACCEPT);
      end_watch(watch);
      return G_SOURCE_REMOVE;
    }
  }
  if (g_get_monotonic_time() < watch->deadline) return G_SOURCE_CONTINUE;
  g_autofree gchar *wanted = watch->paths ? g_strjoinv("' '", watch->paths) : g_strdup("(cancel)");
  g_autofree gchar *why = g_strdup_printf(
      "it did not settle on '%s' with its accept button sensitive in time (%s); it shows%s, accept button %s%s", wanted,
      unsettled ? unsettled : "settled", seen->len ? seen->str : " nothing",
      button ? (ready ? "sensitive" : "insensitive") : "missing",
      gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(watch->dialog)) ? "" : ", choosing one file only");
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
