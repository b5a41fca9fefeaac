#include "print_jobs.h"

#include <cmath>
#include <string>
#include <utility>

#include "gobject_ptr.h"

namespace qalvex::desktop {

namespace {

constexpr const char* kJobIdKey = "qalvex-print-id";

int job_id(WebKitPrintOperation* operation) {
  return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(operation), kJobIdKey));
}

}  // namespace

GObjectPtr<GtkPrintSettings> pdf_settings(GtkPageSetup* page, const char* uri) {
  GObjectPtr<GtkPrintSettings> settings(gtk_print_settings_new());
  // The file printer is named in the user's language, so look it up through GTK's catalogue.
  gtk_print_settings_set_printer(settings.get(), g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set_orientation(settings.get(), gtk_page_setup_get_orientation(page));
  gtk_print_settings_set_paper_size(settings.get(), gtk_page_setup_get_paper_size(page));
  return settings;
}

GObjectPtr<GtkPageSetup> a4_page() {
  GObjectPtr<GtkPageSetup> setup(gtk_page_setup_new());
  GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
  gtk_page_setup_set_paper_size(setup.get(), a4);
  gtk_paper_size_free(a4);
  gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup.get(), 0.3, GTK_UNIT_INCH);
  gtk_page_setup_set_bottom_margin(setup.get(), 0.3, GTK_UNIT_INCH);
  gtk_page_setup_set_left_margin(setup.get(), 0.3, GTK_UNIT_INCH);
  gtk_page_setup_set_right_margin(setup.get(), 0.3, GTK_UNIT_INCH);
  return setup;
}

GObjectPtr<GtkPageSetup> sheet_page(const PaperSize& paper) {
  GObjectPtr<GtkPageSetup> setup(gtk_page_setup_new());
  // Named in tenths of a millimetre: a printer's text, free of the locale's decimal sign.
  auto tenths = [](double mm) { return std::to_string(std::lround(mm * 10)); };
  const std::string name = "qalvex_" + tenths(paper.width_mm) + "x" + tenths(paper.height_mm);
  GtkPaperSize* sheet =
      gtk_paper_size_new_custom(name.c_str(), name.c_str(), paper.width_mm, paper.height_mm, GTK_UNIT_MM);
  gtk_page_setup_set_paper_size(setup.get(), sheet);
  gtk_paper_size_free(sheet);
  gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_MM);
  return setup;
}

GObjectPtr<GtkPageSetup> page_for(const std::optional<PaperSize>& paper) {
  return paper ? sheet_page(*paper) : a4_page();
}

PrintJobs::PrintJobs(UiDispatch& ui, std::function<WebKitWebView*()> view) : ui_(ui), view_(std::move(view)) {}

void PrintJobs::post(const std::filesystem::path& target, const std::optional<PaperSize>& paper,
                     std::promise<PrintOutcome> done) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;  // dropping done breaks the promise
    pending_.push_back(Job{target, paper, std::move(done), std::nullopt});
  }
  ui_.post([this] { start_pending(); });
}

void PrintJobs::start_pending() {
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(pending_);
  }
  for (auto& job : jobs) start(std::move(job));
}

void PrintJobs::start(Job job) {
  WebKitWebView* view = view_();
  if (!view) {
    job.done.set_value(PrintOutcome{kNoMainWindow});
    return;
  }
  GError* error = nullptr;
  GCharPtr uri(g_filename_to_uri(job.target.c_str(), nullptr, &error));
  if (!uri) {
    job.done.set_value(PrintOutcome{std::string(error->message)});
    g_error_free(error);
    return;
  }
  const int id = next_id_++;
  GObjectPtr<GtkPageSetup> page = page_for(job.paper);
  {
    std::lock_guard lock(mutex_);
    active_.emplace(id, std::move(job));
  }
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  webkit_print_operation_set_print_settings(operation, pdf_settings(page.get(), uri.get()).get());
  webkit_print_operation_set_page_setup(operation, page.get());
  g_object_set_data(G_OBJECT(operation), kJobIdKey, GINT_TO_POINTER(id));
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation* op, GError* err, gpointer self) {
                     static_cast<PrintJobs*>(self)->fail(job_id(op), err && err->message ? err->message : nullptr);
                   }),
                   this);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer self) {
                     static_cast<PrintJobs*>(self)->finish(job_id(op));
                     g_object_unref(op);
                   }),
                   this);
  webkit_print_operation_print(operation);
}

void PrintJobs::fail(int id, const char* message) {
  std::lock_guard lock(mutex_);
  if (auto it = active_.find(id); it != active_.end()) it->second.error = message ? message : "print failed";
}

void PrintJobs::finish(int id) {
  Job job;
  {
    std::lock_guard lock(mutex_);
    auto it = active_.find(id);
    if (it == active_.end()) return;
    job = std::move(it->second);
    active_.erase(it);
  }
  job.done.set_value(PrintOutcome{job.error});
}

void PrintJobs::drop_all() {
  std::vector<Job> pending;
  std::map<int, Job> active;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
    active.swap(active_);
  }
}

void PrintJobs::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  drop_all();
}

int PrintJobs::in_progress() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(pending_.size() + active_.size());
}

}  // namespace qalvex::desktop
