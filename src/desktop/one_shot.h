#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace qalvex::desktop {

// Thrown by OneShotReceiver::recv when the sender went away without sending.
class ChannelClosed : public std::runtime_error {
 public:
  ChannelClosed() : std::runtime_error("receiving on a closed channel") {}
};

namespace detail {
template <typename T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  bool closed = false;
};
}  // namespace detail

// The sending half of a one-value channel; dropping it unsent closes the channel.
template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Delivers the value; later sends are ignored.
  void send(T value) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->value && !state_->closed) state_->value = std::move(value);
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->closed = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<detail::OneShotState<T>> state_;
};

// The receiving half: recv blocks, without a time limit, until a value arrives or
// the sender is dropped (ChannelClosed).
template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotState<T>> state) : state_(std::move(state)) {}
  T recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->value.has_value() || state_->closed; });
    if (!state_->value) throw ChannelClosed();
    return std::move(*state_->value);
  }

 private:
  std::shared_ptr<detail::OneShotState<T>> state_;
};

template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> one_shot() {
  auto state = std::make_shared<detail::OneShotState<T>>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

}  // namespace qalvex::desktop
