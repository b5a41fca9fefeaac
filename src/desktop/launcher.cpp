#include "launcher.h"

#include <iostream>
#include <utility>

#include "app_state.h"
#include "backups.h"
#include "clock.h"
#include "startup.h"

namespace qalvex::desktop {

namespace {

struct ObservedDialog {
  GtkWindow* dialog;
  std::function<void(GtkWindow*)> observer;
};

}  // namespace

Launcher::Launcher(const Clock& clock, DesktopPlatform& platform, LauncherOptions options)
    : clock_(clock),
      platform_(platform),
      options_(std::move(options)),
      choice_(options_.data_dir / kLabServerFile),
      registry_(make_registry()) {}

Launcher::~Launcher() {
  if (pending_step_) g_source_remove(pending_step_);
  replacing_ = true;  // closing from here ends nothing more
  close_current();
}

std::optional<ServerAddress> Launcher::first_server() const {
  if (options_.server) return options_.server;
  return choice_.find();
}

void Launcher::open_database() {
  if (app_) return;
  auto connection = open_data_folder(options_.data_dir);
  app_ = std::make_unique<AppState>(std::move(connection), options_.data_dir, clock_, platform_);
  backups_ = std::make_unique<BackupScheduler>(*app_);
}

void Launcher::start() {
  if (options_.server) {
    open_workstation(*options_.server, Origin::CommandLine);
  } else if (const auto remembered = choice_.find()) {
    open_workstation(*remembered, Origin::Remembered);
  } else {
    open_database();
    open_local();
  }
}

void Launcher::set_dialog_observer(std::function<void(GtkWindow*)> observer) {
  dialog_observer_ = std::move(observer);
  if (station_) station_->set_dialog_observer(dialog_observer_);
}

void Launcher::open_local() {
  ShellOptions options = options_.shell;
  options.quit_on_close = false;
  options.lab_server_chosen = [this](const ServerAddress& server) {
    switch_later([this, server] {
      close_current();
      open_workstation(server, Origin::FirstRun);
    });
  };
  shell_ = std::make_unique<Shell>(*app_, registry_, platform_, std::move(options));
  shell_->open_main_window();
  g_signal_connect(shell_->window(kMainLabel), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Launcher*>(self)->on_window_destroyed();
                   }),
                   this);
}

void Launcher::open_workstation(const ServerAddress& server, Origin origin) {
  WorkstationOptions options;
  options.server = server;
  if (origin == Origin::CommandLine) options.expected_fingerprint = options_.server_fingerprint;
  options.data_dir = options_.data_dir;
  options.quit_on_close = false;
  // A server given on the command line is refused as before; a chosen one is given up.
  if (origin != Origin::CommandLine) {
    options.give_up = [this](const std::string& reason) {
      switch_later([this, reason] { give_up(reason); });
    };
  }
  if (origin == Origin::FirstRun) {
    options.connected = [this, server] {
      if (!choice_.store(server)) {
        std::cerr << "qalvex: cannot write " << choice_.file().string()
                  << "; the lab server is used for this run only\n";
      }
    };
  }
  station_ = std::make_unique<Workstation>(platform_, std::move(options));
  if (dialog_observer_) station_->set_dialog_observer(dialog_observer_);
  station_->open();
  g_signal_connect(station_->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<Launcher*>(self)->on_window_destroyed();
                   }),
                   this);
}

void Launcher::switch_later(std::function<void()> step) {
  step_ = std::move(step);
  if (pending_step_) return;
  pending_step_ = g_idle_add(+[](gpointer data) -> gboolean {
    auto* self = static_cast<Launcher*>(data);
    self->pending_step_ = 0;
    auto step = std::move(self->step_);
    self->step_ = nullptr;
    if (step) step();
    return G_SOURCE_REMOVE;
  }, this);
}

void Launcher::close_current() {
  const bool was_replacing = replacing_;
  replacing_ = true;
  if (shell_) {
    shell_->shutdown();
    shell_.reset();
  }
  station_.reset();
  replacing_ = was_replacing;
}

void Launcher::on_window_destroyed() {
  if (replacing_) return;
  // The user closed the window, or a refused server closed it: the program ends.
  if (station_ && station_->state() == Workstation::State::Refused) exit_status_ = 1;
  finished_ = true;
  if (pending_step_) {
    g_source_remove(pending_step_);
    pending_step_ = 0;
  }
  if (options_.quit_on_close) gtk_main_quit();
}

void Launcher::give_up(const std::string& reason) {
  choice_.drop();
  close_current();
  try {
    open_database();
  } catch (const StartupError& e) {
    report_fatal(e.message(), e.what(), true);
    exit_status_ = 1;
    finished_ = true;
    if (options_.quit_on_close) gtk_main_quit();
    return;
  }
  open_local();
  show_message(reason, kBackToThisMachine);
}

void Launcher::show_message(const std::string& text, const std::string& detail) {
  GtkWindow* parent = shell_ ? shell_->window(kMainLabel) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE, "%s",
                                             text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kDisplayName);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  if (dialog_observer_) {
    // Reported once it has been on screen a moment, as the workstation's dialogs are.
    auto* observed = new ObservedDialog{GTK_WINDOW(g_object_ref(dialog)), dialog_observer_};
    g_timeout_add(300, +[](gpointer data) -> gboolean {
      auto* o = static_cast<ObservedDialog*>(data);
      if (gtk_widget_get_mapped(GTK_WIDGET(o->dialog))) {
        o->observer(o->dialog);
      } else if (gtk_widget_get_visible(GTK_WIDGET(o->dialog))) {
        return G_SOURCE_CONTINUE;
      }
      g_object_unref(o->dialog);
      delete o;
      return G_SOURCE_REMOVE;
    }, observed);
  }
  gtk_widget_show_all(dialog);
}

}  // namespace qalvex::desktop
