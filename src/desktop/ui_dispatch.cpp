#include "ui_dispatch.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace qalvex::desktop {

struct UiDispatch::State {
  std::mutex mutex;
  std::deque<UiTask> tasks;
  bool closed = false;
};

// Each post adds one idle source, so no task is left over.
int UiDispatch::run_next(void* data) {
  auto& state = **static_cast<std::shared_ptr<State>*>(data);
  UiTask task;
  {
    std::lock_guard lock(state.mutex);
    if (state.tasks.empty()) return G_SOURCE_REMOVE;
    task = std::move(state.tasks.front());
    state.tasks.pop_front();
  }
  task();
  return G_SOURCE_REMOVE;
}

UiDispatch::UiDispatch() : state_(std::make_shared<State>()), ui_thread_(std::this_thread::get_id()) {}

UiDispatch::~UiDispatch() { close(); }

bool UiDispatch::post(UiTask task) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return false;
    state_->tasks.push_back(std::move(task));
  }
  // The source keeps the state alive: it may fire after this object is gone.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_next, new std::shared_ptr<State>(state_),
                  +[](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
  return true;
}

void UiDispatch::close() {
  std::deque<UiTask> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    dropped.swap(state_->tasks);
  }
}

}  // namespace qalvex::desktop
