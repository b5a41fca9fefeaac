#pragma once
// Copies of the database kept by the program itself: taken every day at the
// laboratory's hour, before a restore and on request, each checked after it is
// written, the oldest beyond the number kept removed; and the restore of one.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qalvex {

class AppState;
class Connection;

inline constexpr int kDefaultBackupHour = 2;
inline constexpr int kDefaultBackupsKept = 14;
inline constexpr int kMaxBackupsKept = 365;
inline constexpr const char* kBackupFolderName = "backups";
// A good copy older than this is warned about.
inline constexpr std::chrono::hours kBackupStaleAfter{48};

inline constexpr const char* kBackupHourKey = "backup_hour";
inline constexpr const char* kBackupKeepKey = "backup_keep";
inline constexpr const char* kBackupFolderKey = "backup_folder";
inline constexpr const char* kBackupLastOkAtKey = "backup_last_ok_at";
inline constexpr const char* kBackupLastOkFileKey = "backup_last_ok_file";
inline constexpr const char* kBackupLastFailedAtKey = "backup_last_failed_at";
inline constexpr const char* kBackupLastErrorKey = "backup_last_error";
inline constexpr const char* kBackupLastAttemptAtKey = "backup_last_attempt_at";

inline constexpr const char* kMsgBackupNotFound = "النسخة الاحتياطية غير موجودة";
inline constexpr const char* kMsgBackupDamaged = "النسخة الاحتياطية تالفة ولا يمكن استرجاعها";
inline constexpr const char* kMsgNotADatabase = "الملف ليس نسخة احتياطية من قاعدة بيانات البرنامج";
inline constexpr const char* kMsgInvalidBackupHour = "ساعة النسخ الاحتياطي يجب أن تكون من 0 إلى 23";
inline constexpr const char* kMsgInvalidBackupKeep = "عدد النسخ المحفوظة يجب أن يكون من 1 إلى 365";
inline constexpr const char* kMsgInvalidBackupFolder = "مجلد النسخ الاحتياطية يجب أن يكون مسارًا كاملًا";

// Why a copy was taken; part of its file name.
enum class BackupKind { Daily, BeforeRestore, Uploaded };

// The schedule, as the settings hold it.
struct BackupPolicy {
  int hour = kDefaultBackupHour;  // local hour of the daily copy, 0–23
  int keep = kDefaultBackupsKept;  // daily copies kept
  std::string folder;              // absolute; empty: "backups" beside the database
};

BackupPolicy read_backup_policy(Connection& db);
// The folder the copies go to for the policy.
std::filesystem::path backup_folder(const BackupPolicy& policy, const std::filesystem::path& data_dir);

// Writes a copy of the open database to `target` (see backup_database_to) from
// a read-only connection of its own with a small page cache: one snapshot,
// writers never wait for it, and the memory it takes does not grow with the file.
void copy_database(AppState& app, const std::filesystem::path& target);

// "qalvex-YYYY-MM-DD-HHMMSS[-before-restore|-uploaded].db", the local time of `moment`.
std::string backup_copy_name(std::chrono::sys_seconds moment, BackupKind kind);

// A copy in the folder, newest first.
struct BackupCopy {
  std::string name;
  std::string kind;     // "daily", "before-restore", "uploaded"
  std::string made_at;  // local "YYYY-MM-DD HH:MM:SS" from the name
  std::int64_t bytes = 0;
};
std::vector<BackupCopy> list_backup_copies(const std::filesystem::path& folder);

// What a copy holds, and whether it passed the checks.
struct CopyContents {
  int schema_version = 0;
  std::int64_t items = 0;
  std::int64_t lots = 0;
  std::int64_t movements = 0;
  std::optional<std::string> last_movement;  // the latest movement's date, "YYYY-MM-DD"
  bool sound = true;
  std::vector<std::string> problems;  // integrity check, then the ledger check
};
// Opens the file read-only and runs integrity_check and the ledger check on
// it. Throws CommandError(kMsgNotADatabase) for a file that is not one of ours.
CopyContents inspect_copy(const std::filesystem::path& file);

// The outcome of the latest copies, as the dashboard and settings show it.
struct BackupStatus {
  BackupPolicy policy;
  std::string folder;
  std::optional<std::string> last_ok_at;  // UTC "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> last_ok_file;
  std::optional<std::string> last_failed_at;
  std::optional<std::string> last_error;
  // Set when the latest copy failed, or the latest good one is missing or older than two days.
  std::optional<std::string> warning;
};
BackupStatus backup_status(AppState& app);

// Takes a copy of `kind` now, checks it, removes the oldest daily copies beyond
// the number kept and records the outcome in the settings. Returns the copy's
// file; a copy that fails its check is renamed "….damaged" and reported by
// CommandError after its outcome is recorded.
std::filesystem::path take_backup(AppState& app, BackupKind kind);

// Takes the daily copy when one is due at the clock's moment: none was
// attempted since the latest occurrence of the policy's hour (a failed one is
// tried again an hour later), or none ever. True when a copy was attempted.
bool run_scheduled_backup(AppState& app);

// Adds the database in `file` (a copy kept elsewhere, an upload) to the folder
// as an "uploaded" copy, after checking that it is one of ours. Returns the new copy.
std::filesystem::path add_backup_copy(AppState& app, const std::filesystem::path& file);

// Puts the content of `source` in place of the open database: checks it (a
// damaged or newer file is refused), keeps the current file as a
// "before-restore" copy first, brings an older file's schema up to date, keeps
// the backup settings of the current file, ends every session and records the
// restore in the trail. Returns the name of the copy kept of the current file.
std::string restore_backup(AppState& app, const std::filesystem::path& source, const std::string& actor_name,
                           std::int64_t actor_id);

// The answer offered when the database cannot be opened at start.
inline constexpr const char* kMsgRestoreAtStart = "الملف تالف؛ استرجع آخر نسخة احتياطية";

// The newest copy in the data folder's "backups" that passes its checks, for a
// database that cannot be opened; nullopt when there is none.
std::optional<std::filesystem::path> latest_sound_copy(const std::filesystem::path& data_dir);

// Puts `copy` in place of the data folder's database, which cannot be opened:
// the damaged file (with its -wal and -shm) is kept beside it as
// "vorkel.db.damaged-<time>", never deleted. Returns the name kept. Throws
// CommandError when the copy cannot be written.
std::string replace_damaged_database(const std::filesystem::path& data_dir, const std::filesystem::path& copy,
                                     std::chrono::sys_seconds now);

// Runs run_scheduled_backup once a minute on a thread of its own (first at
// once) for as long as it lives; a failure is recorded, never thrown.
class BackupScheduler {
 public:
  explicit BackupScheduler(AppState& app);
  ~BackupScheduler();
  BackupScheduler(const BackupScheduler&) = delete;
  BackupScheduler& operator=(const BackupScheduler&) = delete;

 private:
  AppState& app_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace qalvex
