#include "people/sign_in_throttle.h"

#include <algorithm>

#include "people/session.h"

namespace qalvex {

namespace {

// A name as the tables keep it: a digest of fixed size, whatever was typed.
std::string digest(const std::string& name) { return sha256_hex(name); }

}  // namespace

void SignInThrottle::count(Record& r, int free_failures, std::chrono::seconds first, std::chrono::seconds longest,
                           std::chrono::seconds now) {
  if (r.failures > 0 && now - r.last > kMemory) r = Record{};
  ++r.failures;
  r.last = now;
  const int over = r.failures - free_failures;
  if (over <= 0) return;
  // first, twice that, four times ... up to the longest.
  std::chrono::seconds lock = first;
  for (int i = 1; i < over && lock < longest; ++i) lock *= 2;
  r.locked_until = now + std::min(lock, longest);
}

std::optional<std::int64_t> SignInThrottle::remaining(const Record* r, std::chrono::seconds now) {
  if (r == nullptr || r->locked_until <= now) return std::nullopt;
  return (r->locked_until - now).count();
}

void SignInThrottle::forget_old(std::chrono::seconds now) {
  if (now == swept_) return;
  swept_ = now;
  const auto old = [&](const Record& r) { return now - r.last > kMemory && r.locked_until <= now; };
  std::erase_if(names_, [&](const auto& e) { return old(e.second); });
  std::erase_if(addresses_, [&](const auto& e) { return old(e.second); });
  std::erase_if(accounts_, [&](const auto& e) { return old(e.second); });
}

template <typename Key>
SignInThrottle::Record& SignInThrottle::entry(std::map<Key, Record>& table, const Key& key) {
  auto it = table.find(key);
  if (it != table.end()) return it->second;
  if (table.size() >= kMaxEntries) {
    // Full: the entry failed longest ago makes room.
    auto oldest = std::min_element(table.begin(), table.end(),
                                   [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
    table.erase(oldest);
  }
  return table[key];
}

std::optional<std::int64_t> SignInThrottle::wait(const std::string& address, const std::string& name,
                                                 std::chrono::seconds now) {
  const std::string key = digest(name);
  std::lock_guard<std::mutex> g(mutex_);
  std::optional<std::int64_t> longest;
  const auto consider = [&](const auto& table, const auto& k) {
    auto it = table.find(k);
    const auto left = remaining(it == table.end() ? nullptr : &it->second, now);
    if (left && (!longest || *left > *longest)) longest = left;
  };
  consider(names_, std::pair{address, key});
  consider(addresses_, address);
  consider(accounts_, key);
  return longest;
}

void SignInThrottle::failed(const std::string& address, const std::string& name, std::chrono::seconds now) {
  const std::string key = digest(name);
  std::lock_guard<std::mutex> g(mutex_);
  forget_old(now);
  count(entry(names_, std::pair{address, key}), kFreeFailuresPerName, kFirstLock, kLongestLock, now);
  count(entry(addresses_, address), kFreeFailuresPerAddress, kFirstLock, kLongestLock, now);
  count(entry(accounts_, key), kFreeFailuresPerAccount, kFirstAccountDelay, kLongestAccountDelay, now);
}

void SignInThrottle::succeeded(const std::string& address, const std::string& name) {
  const std::string key = digest(name);
  std::lock_guard<std::mutex> g(mutex_);
  names_.erase({address, key});
  accounts_.erase(key);
}

std::size_t SignInThrottle::size() {
  std::lock_guard<std::mutex> g(mutex_);
  return names_.size() + addresses_.size() + accounts_.size();
}

}  // namespace qalvex
