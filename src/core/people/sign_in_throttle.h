#pragma once
// Slows and then refuses repeated failed sign-ins, per typed name from one
// address and per address; another address's failures never delay a sign-in.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qalvex {

class SignInThrottle {
 public:
  // Failures a name may have from one address before each further one locks it.
  static constexpr int kFreeFailuresPerName = 3;
  // Failures an address may have, over all names, before it is locked.
  static constexpr int kFreeFailuresPerAddress = 20;
  // The first lock; each further failure doubles it, up to kLongestLock.
  static constexpr std::chrono::seconds kFirstLock{30};
  static constexpr std::chrono::seconds kLongestLock{15 * 60};
  // Failures older than this, with none since, are forgotten.
  static constexpr std::chrono::seconds kMemory{15 * 60};

  // Seconds until `name` may be tried from `address` again; nothing when it may now.
  std::optional<std::int64_t> wait(const std::string& address, const std::string& name,
                                   std::chrono::sys_seconds now);
  void failed(const std::string& address, const std::string& name, std::chrono::sys_seconds now);
  // A right password clears that name's failures from that address.
  void succeeded(const std::string& address, const std::string& name);

 private:
  struct Record {
    int failures = 0;
    std::chrono::sys_seconds last{};
    std::chrono::sys_seconds locked_until{};
  };
  static void count(Record& r, int free_failures, std::chrono::sys_seconds now);
  static std::optional<std::int64_t> remaining(const Record* r, std::chrono::sys_seconds now);
  void forget_old(std::chrono::sys_seconds now);

  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Record> names_;
  std::map<std::string, Record> addresses_;
};

}  // namespace qalvex
