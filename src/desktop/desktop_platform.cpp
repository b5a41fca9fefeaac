#include "desktop_platform.h"

#include <memory>

#include "error.h"
#include "gobject_ptr.h"

namespace qalvex::desktop {

namespace {

struct ObserverCall {
  GtkWidget* dialog;
  std::function<void(GtkFileChooser*)>* observer;
  guint timeout;
};

// The folder a save dialog opens in: the user's documents, else home.
const char* start_folder() {
  const char* docs = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (docs && g_file_test(docs, G_FILE_TEST_IS_DIR)) return docs;
  return g_get_home_dir();
}

// The answer of a job handed to the UI thread; a dropped job answers kJobDropped.
template <typename T>
T wait_for_ui(std::future<T>& answer) {
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    if (e.code() == std::future_errc::broken_promise) throw CommandError(kJobDropped);
    throw;
  }
}

}  // namespace

std::optional<std::filesystem::path> DesktopPlatform::choose_save_path(const std::string& proposed_name) {
  if (!ui_ || ui_->on_ui_thread()) return run_save_dialog(proposed_name);
  auto dialog = std::make_shared<std::packaged_task<std::optional<std::filesystem::path>()>>(
      [this, proposed_name] { return run_save_dialog(proposed_name); });
  auto answer = dialog->get_future();
  // The queued task is the dialog's only owner: dropped unrun, it breaks the answer.
  ui_->post([dialog = std::move(dialog)] { (*dialog)(); });
  return wait_for_ui(answer);
}

std::optional<std::filesystem::path> DesktopPlatform::choose_open_path() {
  if (!ui_ || ui_->on_ui_thread()) return run_save_dialog(std::nullopt);
  auto dialog = std::make_shared<std::packaged_task<std::optional<std::filesystem::path>()>>(
      [this] { return run_save_dialog(std::nullopt); });
  auto answer = dialog->get_future();
  ui_->post([dialog = std::move(dialog)] { (*dialog)(); });
  return wait_for_ui(answer);
}

std::optional<std::filesystem::path> DesktopPlatform::run_save_dialog(const std::optional<std::string>& proposed_name) {
  // Button labels from GTK's own catalogue, so they follow the user's language.
  const bool save = proposed_name.has_value();
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      nullptr, nullptr, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
      g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL, g_dgettext("gtk30", save ? "_Save" : "_Open"),
      GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, start_folder());
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, proposed_name->c_str());
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);

  ObserverCall observer_call{dialog, &save_dialog_observer_, 0};
  gulong map_handler = 0;
  if (save_dialog_observer_) {
    map_handler = g_signal_connect(dialog, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                     auto* call = static_cast<ObserverCall*>(data);
                                     if (call->timeout) return;
                                     // Let the dialog finish appearing before it is answered.
                                     call->timeout = g_timeout_add(100, +[](gpointer d) -> gboolean {
                                       auto* c = static_cast<ObserverCall*>(d);
                                       c->timeout = 0;
                                       (*c->observer)(GTK_FILE_CHOOSER(c->dialog));
                                       return G_SOURCE_REMOVE;
                                     }, data);
                                   }),
                                   &observer_call);
  }

  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr name(gtk_file_chooser_get_filename(chooser));
    if (name) chosen = std::filesystem::path(name.get());
  }
  if (observer_call.timeout) g_source_remove(observer_call.timeout);
  if (map_handler) g_signal_handler_disconnect(dialog, map_handler);
  gtk_widget_destroy(dialog);
  return chosen;
}

std::filesystem::path DesktopPlatform::temp_dir() { return std::filesystem::path(g_get_tmp_dir()); }

void DesktopPlatform::print_to_pdf(const std::filesystem::path& target, const std::optional<PaperSize>& paper) {
  if (!post_print_job_) throw CommandError(kNoMainWindow);
  std::promise<PrintOutcome> done;
  std::future<PrintOutcome> answer = done.get_future();
  post_print_job_(target, paper, std::move(done));
  const PrintOutcome outcome = wait_for_ui(answer);
  if (outcome.error) throw CommandError(*outcome.error);
}

void DesktopPlatform::open_file(const std::filesystem::path& file) {
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, &error));
  if (uri && g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) return;
  std::string text = error ? error->message : "failed to open " + file.string();
  g_clear_error(&error);
  throw CommandError(text);
}

}  // namespace qalvex::desktop
