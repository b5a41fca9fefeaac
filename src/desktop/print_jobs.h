#pragma once
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop_platform.h"
#include "gobject_ptr.h"
#include "ui_dispatch.h"

namespace qalvex::desktop {

// A4 portrait with margins of 0.3 inch, as every document is printed.
GObjectPtr<GtkPageSetup> a4_page();
// A sheet of exactly the paper's size without margins (a label): a custom paper
// of that width and height, upright. (Turned to landscape, a wide label came
// out blank through the print dialog of the workstation window.)
GObjectPtr<GtkPageSetup> sheet_page(const PaperSize& paper);
// The sheet asked for, or A4 when none is.
GObjectPtr<GtkPageSetup> page_for(const std::optional<PaperSize>& paper);
// The page's paper and orientation, to GTK's file printer, writing a PDF at `uri`.
GObjectPtr<GtkPrintSettings> pdf_settings(GtkPageSetup* page, const char* uri);

// Printing the window's document to a PDF, on A4 or the sheet asked for. A job is posted from a worker,
// started on the UI thread through the UI dispatch, and answered through its
// promise when WebKit has finished; a job dropped unanswered breaks the promise.
class PrintJobs {
 public:
  // view gives the main window's web view on the UI thread, or null once it is gone.
  PrintJobs(UiDispatch& ui, std::function<WebKitWebView*()> view);
  PrintJobs(const PrintJobs&) = delete;
  PrintJobs& operator=(const PrintJobs&) = delete;

  // Any thread. Queues the job; once closed, drops it.
  void post(const std::filesystem::path& target, const std::optional<PaperSize>& paper,
            std::promise<PrintOutcome> done);
  // UI thread. Drops every job not yet finished (the window is gone).
  void drop_all();
  // UI thread. Drops every job and takes no more.
  void close();
  // Jobs posted and not yet finished.
  int in_progress();

 private:
  struct Job {
    std::filesystem::path target;
    std::optional<PaperSize> paper;
    std::promise<PrintOutcome> done;
    std::optional<std::string> error;
  };

  void start_pending();
  void start(Job job);
  void fail(int id, const char* message);
  void finish(int id);

  UiDispatch& ui_;
  std::function<WebKitWebView*()> view_;
  std::mutex mutex_;
  bool closed_ = false;
  std::vector<Job> pending_;
  std::map<int, Job> active_;
  int next_id_ = 1;
};

}  // namespace qalvex::desktop
