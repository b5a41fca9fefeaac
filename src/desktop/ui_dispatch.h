#pragma once
#include <functional>
#include <memory>
#include <thread>

namespace qalvex::desktop {

// A piece of work for the UI thread.
using UiTask = std::function<void()>;

// The one way onto the UI thread: the thread running GLib's default main
// context, the one that made this object. Tasks run there in the order they
// were posted, each from its own idle source, so a nested loop (a save dialog
// run by one task) still runs the tasks posted after it.
class UiDispatch {
 public:
  UiDispatch();
  ~UiDispatch();
  UiDispatch(const UiDispatch&) = delete;
  UiDispatch& operator=(const UiDispatch&) = delete;

  // Any thread. Queues the task; once closed, drops it unrun and returns false.
  bool post(UiTask task);
  // UI thread. Drops the tasks not yet run (what they own is released, so a
  // promise among it answers broken_promise) and refuses new ones.
  void close();
  bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

 private:
  struct State;
  // The idle callback: runs the oldest queued task (data: the State it keeps alive).
  static int run_next(void* data);
  std::shared_ptr<State> state_;
  std::thread::id ui_thread_;
};

}  // namespace qalvex::desktop
