#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clock.h"
#include "db/connection.h"
#include "people/sign_in_throttle.h"

namespace qalvex {

// Iterations of PBKDF2-HMAC-SHA256 for every new or changed password (OWASP's
// figure for this hash).
inline constexpr int kPasswordIterations = 600000;

class Platform;
class AppState;

// Holds the connection lock. The registry takes it once per command and breaks
// it itself when anything but a command's refusal escapes while it is held.
class DbGuard {
 public:
  explicit DbGuard(AppState& app);
  ~DbGuard();
  DbGuard(const DbGuard&) = delete;
  DbGuard& operator=(const DbGuard&) = delete;
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }

 private:
  AppState& app_;
  Connection* conn_;
};

// A read-only connection of the pool for one call: a WAL snapshot reader that
// neither waits for the writer nor holds it up. Goes back to the pool when the
// lease ends. Without a database file (in memory) it is the writer under its lock.
class ReadLease {
 public:
  explicit ReadLease(AppState& app);
  ~ReadLease();
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  Connection& operator*() const { return *conn_; }
  Connection* operator->() const { return conn_; }

 private:
  AppState& app_;
  std::unique_ptr<Connection> own_;
  std::optional<DbGuard> writer_;
  Connection* conn_ = nullptr;
};

// Exports running in this process, by the id the interface gave each: how far
// they are and whether they were asked to stop.
class ExportTracker {
 public:
  struct Progress {
    std::atomic<std::int64_t> rows{0};
    std::atomic<std::int64_t> total{0};
    std::atomic<bool> cancelled{false};
  };
  // Registers an export; an id already running is refused (nullptr).
  std::shared_ptr<Progress> start(const std::string& id);
  void finish(const std::string& id);
  std::shared_ptr<Progress> find(const std::string& id);

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Progress>> running_;
};

// The application state: the one writing connection behind one exclusive lock
// with a broken mark, the pool of read-only connections, the clock and the
// front end's platform.
class AppState {
 public:
  AppState(std::unique_ptr<Connection> db, std::filesystem::path data_dir, const Clock& clock, Platform& platform);

  // Takes the connection lock; throws CommandError(kPoisoned) once broken.
  DbGuard lock() { return DbGuard(*this); }
  // Takes a read-only connection from the pool (opening one when none is
  // idle); throws CommandError(kPoisoned) once the lock is broken.
  ReadLease read() { return ReadLease(*this); }
  ExportTracker& exports() { return exports_; }
  bool poisoned() const { return poisoned_.load(); }
  void poison() { poisoned_.store(true); }

  const Clock& clock() const { return clock_; }
  Platform& platform() { return platform_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The writer's file; empty for a database in memory.
  const std::string& database_file() const { return db_file_; }

  // Sessions seen valid in this run, by token hash (only consulted when the
  // connection lock is broken, for commands that need no database).
  void remember_session(const std::string& token_hash, std::int64_t employee_id, const std::string& name,
                        const std::string& role);
  void forget_session(const std::string& token_hash);
  struct RememberedSession {
    std::int64_t id;
    std::string name;
    std::string role;
  };
  std::optional<RememberedSession> remembered_session(const std::string& token_hash);
  // Records a use of the session at `now` (when `counts`); false, and refused
  // from then on, when it was unused for longer than `idle`: since
  // `stored_last_use` (its row's) when first seen in this run, and then by the
  // clock's monotonic seconds (`now_mono`), which a step of the wall clock leaves alone.
  bool use_session(const std::string& token_hash, std::chrono::sys_seconds now, std::chrono::seconds now_mono,
                   std::chrono::seconds idle, std::chrono::sys_seconds stored_last_use, bool counts);
  // A session opened now: idle from this moment on.
  void begin_session_use(const std::string& token_hash, std::chrono::sys_seconds now, std::chrono::seconds now_mono);
  // Refuses the session from now on; its row is deleted when the call settles.
  void end_session_use(const std::string& token_hash);
  // What a call leaves to write about its session: the row's deletion, or its last use.
  struct SessionSettlement {
    bool ended = false;
    std::chrono::sys_seconds last_use{};
  };
  std::optional<SessionSettlement> session_to_settle(const std::string& token_hash);
  void session_settled(const std::string& token_hash, const SessionSettlement& done);

  SignInThrottle& sign_in_throttle() { return throttle_; }
  // The one-time code the first account must be made with (a lab server on
  // the network, its data folder empty); nothing once made or when not asked.
  void set_setup_code(std::optional<std::string> code);
  std::optional<std::string> setup_code();
  void clear_setup_code();
  // False once the database file at its path is not the one opened at start
  // (deleted, or another renamed over it); writes are then refused.
  bool file_is_the_opened_one() const;

  // Forgets every session seen in this run (after a restore, which ends them all).
  void forget_all_sessions();
  // Closes the idle read-only connections; later reads open fresh ones.
  void close_idle_readers();
  // Statements run on every read-only connection after its own settings when
  // it opens (connection settings compared by the benchmarks); closes the idle ones.
  void set_reader_settings(std::string sql);
  // Held while a copy of the database is taken or restored, one at a time.
  std::mutex& backup_mutex() { return backup_mutex_; }

  // Iterations of the password derivation for new and upgraded passwords
  // (lowered only by tests that create many accounts).
  int password_iterations() const { return password_iterations_; }
  void set_password_iterations(int iterations) { password_iterations_ = iterations; }

 private:
  std::mutex backup_mutex_;
  struct SessionUse {
    std::chrono::sys_seconds last{};
    std::chrono::seconds last_mono{};
    std::chrono::sys_seconds stored{};  // the row's last use, as read or written
    bool ended = false;
  };
  std::map<std::string, SessionUse> last_used_;
  SignInThrottle throttle_;
  std::optional<std::string> setup_code_;
  int password_iterations_ = kPasswordIterations;
  std::mutex sessions_mutex_;
  std::map<std::string, RememberedSession> sessions_;
  friend class DbGuard;
  friend class ReadLease;
  std::unique_ptr<Connection> db_;
  // The writer's file, which the readers open; empty: no readers, reads take the writer.
  std::string db_file_;
  // The file opened at start, to notice it replaced (renamed over) or deleted:
  // writes then would go to a file nobody will open again.
  struct FileIdentity {
    dev_t device;
    ino_t inode;
  };
  std::optional<FileIdentity> opened_file_;
  std::mutex readers_mutex_;
  std::vector<std::unique_ptr<Connection>> idle_readers_;
  std::string reader_settings_;  // under readers_mutex_
  ExportTracker exports_;
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::filesystem::path data_dir_;
  const Clock& clock_;
  Platform& platform_;
};


// The Arabic line a start-up failure is told with: what happened and what to
// do, from the failing step ("failed to open database") and its cause.
std::string startup_advice(const std::string& message, const std::string& cause);

// Fatal start-up failure: message such as "failed to open database" and the
// cause. what() is the Arabic line, the technical text after it in parentheses.
class StartupError : public std::runtime_error {
 public:
  StartupError(const std::string& message, const std::string& cause)
      : std::runtime_error(told(message, cause)), message_(message) {}
  const std::string& message() const { return message_; }

 private:
  static std::string told(const std::string& message, const std::string& cause) {
    const std::string advice = startup_advice(message, cause);
    // A cause already in Arabic is the line itself.
    if (advice == cause) return advice + " (" + message + ")";
    return advice + " (" + message + ": " + cause + ")";
  }
  std::string message_;
};

inline constexpr const char* kDatabaseFile = "vorkel.db";
inline constexpr const char* kAppIdentifier = "com.qalvex.labstock";

// The per-user data folder: $XDG_DATA_HOME (else ~/.local/share) / identifier.
std::filesystem::path default_data_dir();

// Creates the folder and opens "vorkel.db" in it with the pragmas applied and
// the schema brought to the newest version (see open_database in schema.h).
// Throws StartupError with the fatal message of the failing step.
std::unique_ptr<Connection> open_data_folder(const std::filesystem::path& data_dir);

}  // namespace qalvex
