#include "startup.h"

#include <gtk/gtk.h>

#include <iostream>

#include "shell.h"

namespace qalvex::desktop {

void report_fatal(const std::string& message, const std::string& detail, bool have_display) {
  std::cerr << detail << std::endl;
  if (!have_display) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             message.c_str());
  if (detail != message) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kDisplayName);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace qalvex::desktop
