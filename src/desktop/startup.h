#pragma once
#include <string>

namespace qalvex::desktop {

// Reports a fatal start-up error: on standard error always, and in a message
// dialog when a display is open. The caller then exits non-zero.
void report_fatal(const std::string& message, const std::string& detail, bool have_display);

}  // namespace qalvex::desktop
