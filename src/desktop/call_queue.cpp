#include "call_queue.h"

#include <chrono>
#include <exception>
#include <utility>

#include "app_state.h"
#include "bridge/args.h"
#include "bridge/envelope.h"
#include "bridge/registry.h"

namespace qalvex::desktop {

CallQueue::CallQueue(AppState& app, const Registry& registry, const SessionFile& session, Dispatch dispatch)
    : app_(app), registry_(registry), session_(session), dispatch_(std::move(dispatch)), token_(session.load()) {
  worker_ = std::thread([this] { run_queue(); });
}

CallQueue::~CallQueue() { shutdown(); }

void CallQueue::submit(BridgeCall call, Reply reply) {
  const std::uint64_t id = next_id_++;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    jobs_.push_back(Job{id, std::move(call)});
  }
  ui_->replies.emplace(id, std::move(reply));
  wake_.notify_one();
}

void CallQueue::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
  for (auto& call : beside_) call.wait();
  beside_.clear();
  ui_->replies.clear();
}

void CallQueue::run_queue() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The caller is the session as every earlier call left it.
    const std::optional<std::string> token = current_token();
    if (!registry_.runs_beside_queue(job.call.name)) {
      run_job(job, token);
      continue;
    }
    std::erase_if(beside_, [](std::future<void>& call) {
      return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    beside_.push_back(std::async(std::launch::async, [this, job = std::move(job), token] { run_job(job, token); }));
  }
}

void CallQueue::run_job(const Job& job, const std::optional<std::string>& token) {
  const Response response = invoke(job.call, token);
  note_session(response);
  dispatch_([ui = ui_, id = job.id, envelope = envelope_text(response)] {
    auto reply = ui->replies.find(id);
    if (reply == ui->replies.end()) return;
    Reply deliver = std::move(reply->second);
    ui->replies.erase(reply);
    ++ui->answered;
    deliver(envelope);
  });
}

Response CallQueue::invoke(const BridgeCall& call, const std::optional<std::string>& token) {
  try {
    const ParsedArgs args = parse_args(std::string_view(call.args));
    return registry_.invoke(app_, call.name, args, Caller{token});
  } catch (const std::exception& e) {
    Response failure;
    failure.error = e.what();
    return failure;
  }
}

std::optional<std::string> CallQueue::current_token() {
  std::lock_guard lock(session_mutex_);
  return token_;
}

void CallQueue::note_session(const Response& response) {
  if (!response.session_ended && !response.new_token) return;
  std::lock_guard lock(session_mutex_);
  if (response.session_ended) token_.reset();
  if (response.new_token) token_ = response.new_token;
  session_.store(token_);
}

}  // namespace qalvex::desktop
