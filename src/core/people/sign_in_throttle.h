#pragma once
// Slows and then refuses repeated failed sign-ins: per typed name from one
// address, per address, and per name from every address together (slower to
// start and shorter, so that guesses spread over many addresses are slowed
// without an attacker being able to lock an account out for long). Names are
// kept as digests and the tables are bounded, whatever is typed.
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
  // Failures a name may have from all addresses together before each further one delays it everywhere.
  static constexpr int kFreeFailuresPerAccount = 10;
  // The first lock; each further failure doubles it, up to kLongestLock.
  static constexpr std::chrono::seconds kFirstLock{30};
  static constexpr std::chrono::seconds kLongestLock{15 * 60};
  // The same for a name's failures from every address.
  static constexpr std::chrono::seconds kFirstAccountDelay{2};
  static constexpr std::chrono::seconds kLongestAccountDelay{60};
  // Failures older than this, with none since, are forgotten.
  static constexpr std::chrono::seconds kMemory{15 * 60};
  // Entries each table keeps at most; the longest unused goes first.
  static constexpr std::size_t kMaxEntries = 10000;

  // Times are the clock's monotonic seconds, so that a step of the wall clock
  // neither stretches a lock nor ends it early.
  // Seconds until `name` may be tried from `address` again; nothing when it may now.
  std::optional<std::int64_t> wait(const std::string& address, const std::string& name,
                                   std::chrono::seconds now);
  void failed(const std::string& address, const std::string& name, std::chrono::seconds now);
  // A right password clears that name's failures from that address and from all.
  void succeeded(const std::string& address, const std::string& name);
  // Entries held over the three tables (tests).
  std::size_t size();

 private:
  struct Record {
    int failures = 0;
    std::chrono::seconds last{};
    std::chrono::seconds locked_until{};
  };
  static void count(Record& r, int free_failures, std::chrono::seconds first, std::chrono::seconds longest,
                    std::chrono::seconds now);
  static std::optional<std::int64_t> remaining(const Record* r, std::chrono::seconds now);
  void forget_old(std::chrono::seconds now);
  template <typename Key>
  static Record& entry(std::map<Key, Record>& table, const Key& key);

  std::mutex mutex_;
  // Keyed by (address, digest of the name), address, digest of the name.
  std::map<std::pair<std::string, std::string>, Record> names_;
  std::map<std::string, Record> addresses_;
  std::map<std::string, Record> accounts_;
  // When the tables were last swept of old entries: once a second at most.
  std::chrono::seconds swept_{};
};

}  // namespace qalvex
