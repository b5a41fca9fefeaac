#include "people/sign_in_throttle.h"

#include <algorithm>

namespace qalvex {

void SignInThrottle::count(Record& r, int free_failures, std::chrono::sys_seconds now) {
  if (r.failures > 0 && now - r.last > kMemory) r = Record{};
  ++r.failures;
  r.last = now;
  const int over = r.failures - free_failures;
  if (over <= 0) return;
  // 30 s, 60 s, 120 s ... up to the longest lock.
  std::chrono::seconds lock = kFirstLock;
  for (int i = 1; i < over && lock < kLongestLock; ++i) lock *= 2;
  r.locked_until = now + std::min(lock, kLongestLock);
}

std::optional<std::int64_t> SignInThrottle::remaining(const Record* r, std::chrono::sys_seconds now) {
  if (r == nullptr || r->locked_until <= now) return std::nullopt;
  return (r->locked_until - now).count();
}

void SignInThrottle::forget_old(std::chrono::sys_seconds now) {
  const auto old = [&](const Record& r) { return now - r.last > kMemory && r.locked_until <= now; };
  std::erase_if(names_, [&](const auto& e) { return old(e.second); });
  std::erase_if(addresses_, [&](const auto& e) { return old(e.second); });
}

std::optional<std::int64_t> SignInThrottle::wait(const std::string& address, const std::string& name,
                                                 std::chrono::sys_seconds now) {
  std::lock_guard<std::mutex> g(mutex_);
  auto by_name = names_.find({address, name});
  auto by_address = addresses_.find(address);
  const auto a = remaining(by_name == names_.end() ? nullptr : &by_name->second, now);
  const auto b = remaining(by_address == addresses_.end() ? nullptr : &by_address->second, now);
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

void SignInThrottle::failed(const std::string& address, const std::string& name, std::chrono::sys_seconds now) {
  std::lock_guard<std::mutex> g(mutex_);
  forget_old(now);
  count(names_[{address, name}], kFreeFailuresPerName, now);
  count(addresses_[address], kFreeFailuresPerAddress, now);
}

void SignInThrottle::succeeded(const std::string& address, const std::string& name) {
  std::lock_guard<std::mutex> g(mutex_);
  names_.erase({address, name});
}

}  // namespace qalvex
