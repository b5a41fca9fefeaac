// Turning the UI loop and running script in a web view, for the desktop tests.
#pragma once
#include <glib.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "json.h"

namespace qalvex::desktop::testing {

// Turns GLib's default loop until done() or timeout_ms have passed.
inline bool spin_until(const std::function<bool()>& done, int timeout_ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

inline void spin_for(int ms) {
  spin_until([] { return false; }, ms);
}

// Runs an async function body in the view's page; returns {"ok":true,"value":…}
// or {"ok":false,"type":typeof error,"error":…}.
inline Json run_js_in(WebKitWebView* view, const std::string& body, int timeout_ms = 30000) {
  const std::string wrapped =
      "try { const v = await (async () => {" + body +
      "})(); return JSON.stringify({ok: true, value: v === undefined ? null : v}); }"
      " catch (e) { return JSON.stringify({ok: false, type: typeof e,"
      " error: e instanceof Error ? 'Error: ' + e.message : e}); }";
  struct State {
    bool done = false;
    std::string text;
  };
  auto* state = new State;  // outlives a timed-out call, whose answer may still come
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          s->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          s->text = Json{{"ok", false}, {"type", "script"}, {"error", error ? error->message : "?"}}.dump();
          g_clear_error(&error);
        }
        s->done = true;
      },
      state);
  if (!spin_until([&] { return state->done; }, timeout_ms)) return Json{{"ok", false}, {"error", "timed out"}};
  Json answer = Json::parse(state->text);
  delete state;
  return answer;
}

}  // namespace qalvex::desktop::testing
