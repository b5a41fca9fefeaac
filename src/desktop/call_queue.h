#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "session_file.h"

namespace qalvex {
class AppState;
class Registry;
struct Response;
}  // namespace qalvex

namespace qalvex::desktop {

// One call from the page: a command's name and its arguments as JSON text.
struct BridgeCall {
  std::string name;
  std::string args;
};

// The window's calls into the registry, without the window: each call runs on
// a worker, after every call that came before it, and its answer's envelope
// goes back to the UI thread through the one dispatch. The caller is the
// window's session, which the queue keeps (and stores) as calls open and end it.
class CallQueue {
 public:
  // Hands a task to the UI thread; false when it was dropped (the window is closing).
  using Dispatch = std::function<bool(std::function<void()>)>;
  // Receives the answer's envelope text, on the UI thread.
  using Reply = std::function<void(const std::string& envelope)>;

  CallQueue(AppState& app, const Registry& registry, const SessionFile& session, Dispatch dispatch);
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  // UI thread. Queues the call; reply runs once its answer is back on the UI thread.
  void submit(BridgeCall call, Reply reply);
  // UI thread. Takes no more calls, runs the ones already queued and waits for
  // every worker; answers arriving from now on are not delivered.
  void shutdown();
  // UI thread. Answers delivered so far.
  int answered() const { return ui_->answered; }

 private:
  struct Job {
    std::uint64_t id;
    BridgeCall call;
  };
  // What only the UI thread touches: the replies waiting for their answer.
  struct UiSide {
    std::map<std::uint64_t, Reply> replies;
    int answered = 0;
  };

  void run_queue();
  void run_job(const Job& job, const std::optional<std::string>& token);
  Response invoke(const BridgeCall& call, const std::optional<std::string>& token);
  void note_session(const Response& response);
  std::optional<std::string> current_token();

  AppState& app_;
  const Registry& registry_;
  const SessionFile& session_;
  Dispatch dispatch_;
  std::shared_ptr<UiSide> ui_ = std::make_shared<UiSide>();
  std::uint64_t next_id_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  // Held while the session file is written, so the file follows the calls' order.
  std::mutex session_mutex_;
  std::optional<std::string> token_;
  std::thread worker_;
  // Calls of commands declared runs_beside_queue: once their turn comes they
  // run beside the queue instead of holding it (printing waits for the UI
  // thread's job, the export answers its progress calls);
  // only the queue's worker touches this until shutdown has joined it.
  std::vector<std::future<void>> beside_;
};

}  // namespace qalvex::desktop
