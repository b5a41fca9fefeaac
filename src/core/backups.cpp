/*
 * Copies the application's SQLite database into timestamped files, checks each copy, and can put
 * one back in place of the live data. Taking, adding and restoring copies are serialised by the
 * backup mutex in AppState, and the settings table holds the schedule and the latest outcomes. A
 * scheduled or requested copy goes through take_locked, which copies, inspects, records the
 * outcome and prunes. File names carry a copy's time and kind, so the list is rebuilt from the
 * folder without an index. A restore prepares a staged file first and touches the live database in
 * its last step, while replace_damaged_database works on plain files without an AppState.
 */
#include "backups.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "app_state.h"
#include "people/audit.h"
#include "clock.h"
#include "stock/ledger_check.h"
#include "db/backup.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "json.h"
#include "migrations.h"
#include "schema.h"
#include "settings.h"
#include "text.h"

namespace qalvex {

namespace {

constexpr const char* kDeleteSetting = "DELETE FROM settings WHERE key = ?1";
constexpr const char* kDeleteSessions = "DELETE FROM sessions";
constexpr const char* kCountItems = "SELECT count(*) FROM items";
constexpr const char* kCountLots = "SELECT count(*) FROM batches";
constexpr const char* kCountMovements = "SELECT count(*) FROM movements";
constexpr const char* kLastMovement = "SELECT max(date) FROM movements";
constexpr const char* kIntegrityCheck = "PRAGMA integrity_check(20)";
// The copy's source reads each page once: a small cache is enough (2 MiB).
constexpr const char* kCopyPragmas = "PRAGMA cache_size = -2048; PRAGMA query_only = ON;";
// Starts each problem that concerns the file itself rather than its data. inspect_copy writes it
// and refuse_unusable looks for it at the start of the text, so both must keep using this
// constant.
constexpr const char* kStructureProblem = "فحص سلامة الملف";
// parse_copy_name repeats this prefix literally in its sscanf format, so the two have to change
// together.
constexpr const char* kNamePrefix = "qalvex-";
// Appended after ".db", which takes the file out of the list: parse_copy_name accepts names that
// end in ".db" and nothing else.
constexpr const char* kDamagedSuffix = ".damaged";

// Every backup setting and outcome: a restore puts back the current file's, so
// that the schedule and the latest outcome do not go back in time with the data.
constexpr std::array kKeptAcrossRestore = {kBackupHourKey,        kBackupKeepKey,        kBackupFolderKey,
                                           kBackupLastOkAtKey,    kBackupLastOkFileKey,  kBackupLastFailedAtKey,
                                           kBackupLastErrorKey,   kBackupLastAttemptAtKey};

// These endings are read back by parse_copy_name. A new kind needs a branch there too, or its
// copies would not be listed, pruned or restorable by name.
std::string kind_suffix(BackupKind kind) {
  switch (kind) {
    case BackupKind::Daily:
      return "";
    case BackupKind::BeforeRestore:
      return "-before-restore";
    case BackupKind::Uploaded:
      return "-uploaded";
  }
  return "";
}

// Uses localtime_r rather than localtime because the scheduler's thread and command calls may both
// get here, and localtime returns a shared buffer.
std::tm local_time(std::chrono::sys_seconds moment) {
  const std::time_t t = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::optional<std::chrono::sys_seconds> parse_utc(const std::string& text) {
  int y, mo, d, h, mi, s;
  char z = 0;
  // Seven conversions mean that the text ran through to its closing letter; anything shorter, or
  // not ending its time in Z, counts as no time at all.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &z) != 7 || z != 'Z') {
    return std::nullopt;
  }
  const std::chrono::year_month_day day{std::chrono::year{y}, std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  if (!day.ok()) return std::nullopt;
  return std::chrono::sys_days(day) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(s);
}

// The latest moment at or before `now` when the local clock read `hour`:00.
std::chrono::sys_seconds latest_slot(std::chrono::sys_seconds now, int hour) {
  std::tm local = local_time(now);
  local.tm_hour = hour;
  local.tm_min = 0;
  local.tm_sec = 0;
  // -1 lets mktime work out whether summer time applies at the new hour; the flag copied from
  // `now` may be wrong for it.
  local.tm_isdst = -1;
  auto slot = std::chrono::system_clock::from_time_t(std::mktime(&local));
  auto at = std::chrono::time_point_cast<std::chrono::seconds>(slot);
  // The hour has not come yet today, so the slot is yesterday's. With hour 2 and a local time of
  // 01:30, today's 02:00 lies ahead and the result is 02:00 of the day before; at 02:30 the first
  // value stands.
  if (at > now) {
    local = local_time(now - std::chrono::hours(24));
    local.tm_hour = hour;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    at = std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::from_time_t(std::mktime(&local)));
  }
  return at;
}

// No value deletes the row instead of storing an empty one. A restore relies on this to clear a
// setting that the copy has and the current file lacks.
void put_setting(Connection& db, const char* key, const std::optional<std::string>& value) {
  if (value) {
    set_setting(db, key, *value);
  } else {
    db.prepare(kDeleteSetting).bind(1, key).exec();
  }
}

// A missing row and an empty value both come back as nullopt. For the folder setting this loses
// nothing, since both mean the default folder.
std::optional<std::string> setting_or_none(Connection& db, const char* key) {
  std::string v = get_setting(db, key, "");
  if (v.empty()) return std::nullopt;
  return v;
}

// The folder, made owner-only when this creates it: the copies hold every
// record and password hash. A folder the administrator chose that exists
// already keeps its mode (the copies in it are owner-only themselves).
void make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw CommandError("تعذّر إنشاء مجلد النسخ الاحتياطية " + folder.string() + ": " + ec.message());
  ::chmod(folder.c_str(), 0700);
}

// A name free in the folder: the one given, or "-2", "-3", … before ".db".
std::filesystem::path free_name(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::path p = folder / name;
  // Cuts the last three characters without looking at them, so `name` must end in ".db", as names
  // from backup_copy_name do.
  const std::string stem = name.substr(0, name.size() - 3);
  // The damaged name is tested as well, because take_locked may later rename the new file to it,
  // and that rename would replace an earlier damaged copy.
  for (int n = 2; std::filesystem::exists(p) || std::filesystem::exists(p.string() + kDamagedSuffix); ++n) {
    p = folder / (stem + "-" + std::to_string(n) + ".db");
  }
  return p;
}

// Taken from the file name alone; the file's own timestamps are not consulted, so moving or
// touching a copy does not change its place in the list.
struct Parsed {
  std::string made_at;
  std::string kind;
};

// The time and kind a copy's name carries; nullopt for a file that is not one.
std::optional<Parsed> parse_copy_name(const std::string& name) {
  int y, mo, d, hms;
  char rest[64] = {0};
  if (name.size() > 60 || name.rfind(kNamePrefix, 0) != 0) return std::nullopt;
  if (name.size() < 4 || name.substr(name.size() - 3) != ".db") return std::nullopt;
  // The width of six reads the time as one number: 030405 becomes 30405, which the divisions below
  // split into 3, 4 and 5. What follows the digits, such as "-before-restore-2.db", lands in
  // `rest`.
  if (std::sscanf(name.c_str(), "qalvex-%4d-%2d-%2d-%6d%63s", &y, &mo, &d, &hms, rest) < 4) return std::nullopt;
  std::string tail = rest;
  tail = tail.substr(0, tail.size() - 3);  // ".db"
  // A number added to keep two copies of one second apart.
  const std::size_t dash = tail.rfind('-');
  // Strips a last part made up of digits alone: "-before-restore-2" becomes "-before-restore", and
  // "-2" becomes empty, which is a daily copy. "-uploaded" has letters after its dash and is left
  // whole.
  if (dash != std::string::npos && dash + 1 < tail.size() &&
      tail.find_first_not_of("0123456789", dash + 1) == std::string::npos) {
    tail = tail.substr(0, dash);
  }
  Parsed p;
  if (tail.empty()) {
    p.kind = "daily";
  } else if (tail == "-before-restore") {
    p.kind = "before-restore";
  } else if (tail == "-uploaded") {
    p.kind = "uploaded";
  } else {
    // An unknown ending means the file is not one of ours, so it is neither listed nor pruned.
    return std::nullopt;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, hms / 10000, hms / 100 % 100, hms % 100);
  p.made_at = buf;
  return p;
}

// `ok_file` decides between success and failure. The keys of the other outcome are left as they
// were, so readers must compare the two times to learn which came last. One transaction keeps the
// attempt and its outcome together.
void record_outcome(AppState& app, std::chrono::sys_seconds at, const std::optional<std::string>& ok_file,
                    const std::optional<std::string>& error) {
  const std::string when = format_utc(at);
  auto db = app.lock();
  Transaction tx(*db);
  put_setting(*db, kBackupLastAttemptAtKey, when);
  if (ok_file) {
    put_setting(*db, kBackupLastOkAtKey, when);
    put_setting(*db, kBackupLastOkFileKey, *ok_file);
  } else {
    put_setting(*db, kBackupLastFailedAtKey, when);
    put_setting(*db, kBackupLastErrorKey, error.value_or(""));
  }
  tx.commit();
}

std::filesystem::path copy_now(AppState& app, const std::filesystem::path& folder, BackupKind kind,
                               std::chrono::sys_seconds now) {
  make_private_folder(folder);
  const std::filesystem::path target = free_name(folder, backup_copy_name(now, kind));
  copy_database(app, target);
  return target;
}

// Removes the oldest copies of `kind` beyond `keep`.
void prune(const std::filesystem::path& folder, const std::string& kind, int keep) {
  int seen = 0;
  for (const BackupCopy& copy : list_backup_copies(folder)) {
    if (copy.kind != kind) continue;
    // The list is newest first, so the first `keep` copies of the kind pass and the rest go: with
    // keep 3 and five daily copies, the fourth and fifth are removed. Failure to remove one is
    // ignored, and the next prune tries again.
    if (++seen <= keep) continue;
    std::error_code ec;
    std::filesystem::remove(folder / copy.name, ec);
  }
  // Damaged copies are kept for a look, as many as good ones at most.
  std::vector<std::string> damaged;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kNamePrefix, 0) == 0 && name.size() > 8 && name.ends_with(kDamagedSuffix)) damaged.push_back(name);
  }
  // Names begin with a zero-padded date and time, so descending text order puts the newest first.
  // Damaged copies of different kinds share this one allowance.
  std::sort(damaged.rbegin(), damaged.rend());
  for (std::size_t i = static_cast<std::size_t>(keep); i < damaged.size(); ++i) {
    std::filesystem::remove(folder / damaged[i], ec);
  }
}

// `keep_unsound`: a copy that fails its check is returned as it is, nothing recorded.
std::filesystem::path take_locked(AppState& app, BackupKind kind, bool keep_unsound = false) {
  // Read once, so that the file's name and the recorded outcome carry the same moment, the start
  // of the copy. The caller must already hold the backup mutex.
  const auto now = app.clock().now_utc();
  BackupPolicy policy;
  {
    // The lease ends before the copy starts. For a database in memory it is the writer's lock
    // itself, which copy_database and record_outcome have to take again.
    auto reader = app.read();
    policy = read_backup_policy(*reader);
  }
  const std::filesystem::path folder = backup_folder(policy, app.data_dir());
  std::filesystem::path file;
  try {
    file = copy_now(app, folder, kind, now);
  } catch (const std::exception& e) {
    const std::string error = std::string("تعذّر أخذ النسخة الاحتياطية: ") + e.what();
    record_outcome(app, now, std::nullopt, error);
    throw CommandError(error);
  }
  CopyContents contents;
  try {
    contents = inspect_copy(file);
  } catch (const std::exception& e) {
    // A check that throws counts as a failed check. At least one problem is stored, which the use
    // of front() below depends on.
    contents.sound = false;
    contents.problems = {e.what()};
  }
  // Must come before the branch below, which would rename the file and throw; the restore wants
  // this copy even though it failed.
  if (!contents.sound && keep_unsound) return file;
  if (!contents.sound) {
    std::error_code ec;
    std::filesystem::rename(file, file.string() + kDamagedSuffix, ec);
    std::string error = "النسخة الاحتياطية " + file.filename().string() + " لم تجتز الفحص: " + contents.problems.front();
    if (contents.problems.size() > 1) error += " (و" + std::to_string(contents.problems.size() - 1) + " مشكلة أخرى)";
    record_outcome(app, now, std::nullopt, error);
    prune(folder, kind == BackupKind::Daily ? "daily" : "before-restore", policy.keep);
    throw CommandError(error);
  }
  record_outcome(app, now, file.filename().string(), std::nullopt);
  if (kind == BackupKind::Daily) prune(folder, "daily", policy.keep);
  if (kind == BackupKind::BeforeRestore) prune(folder, "before-restore", policy.keep);
  return file;
}

// The current file kept before a restore, whatever state it is in: the
// restore is often wanted because it is damaged. A copy through SQLite when
// one can be made (kept even when it fails its checks: it is the data as it
// was), or else the file and its write-ahead log as they lie on disk.
std::filesystem::path keep_current_file(AppState& app) {
  try {
    return take_locked(app, BackupKind::BeforeRestore, /*keep_unsound=*/true);
  } catch (const CommandError&) {
    // A database in memory has no file to fall back on, so the failure stands and the restore
    // stops before changing anything.
    if (app.database_file().empty()) throw;
  }
  BackupPolicy policy;
  {
    auto reader = app.read();
    policy = read_backup_policy(*reader);
  }
  const std::filesystem::path target =
      free_name(backup_folder(policy, app.data_dir()), backup_copy_name(app.clock().now_utc(), BackupKind::BeforeRestore));
  std::error_code ec;
  auto db = app.lock();  // no write lands between the file and its log
  // Committed pages may still be in the write-ahead log alone, so the main file without it could
  // lack the latest changes. The log keeps the copy's full name plus "-wal", where SQLite looks
  // for it.
  for (const char* suffix : {"", "-wal"}) {
    const std::filesystem::path from = app.database_file() + suffix;
    if (!std::filesystem::exists(from, ec)) continue;
    const std::string to = target.string() + suffix;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) throw CommandError("تعذّر حفظ الملف الحالي قبل الاسترجاع: " + ec.message());
    ::chmod(to.c_str(), 0600);
  }
  return target;
}

// A file of a newer program, or one whose structure is damaged, cannot be put
// in place; the ledger's problems are the data's own and come back with it.
void refuse_unusable(const CopyContents& contents) {
  // Migrations only lead forward, so a schema version above the number this program knows cannot
  // be brought to its own.
  if (contents.schema_version > static_cast<int>(schema_migrations().size())) throw CommandError(kMsgNewerDatabase);
  for (const std::string& p : contents.problems) {
    if (p.rfind(kStructureProblem, 0) == 0) throw CommandError(std::string(kMsgBackupDamaged) + ": " + p);
  }
}

}  // namespace

void copy_database(AppState& app, const std::filesystem::path& target) {
  if (app.database_file().empty()) {
    auto reader = app.read();
    backup_database_to(*reader, target);
    return;
  }
  Connection own(app.database_file(), Connection::Mode::ReadOnly);
  own.exec(kCopyPragmas);
  backup_database_to(own, target);
}

// Each value is checked again on reading. One that is missing, not a number or out of range leaves
// the default of BackupPolicy, and a folder that is not absolute leaves the folder empty, which
// backup_folder turns into the default.
BackupPolicy read_backup_policy(Connection& db) {
  BackupPolicy p;
  const auto hour = parse_int_text(get_setting(db, kBackupHourKey, ""));
  if (hour && *hour >= 0 && *hour <= 23) p.hour = static_cast<int>(*hour);
  const auto keep = parse_int_text(get_setting(db, kBackupKeepKey, ""));
  if (keep && *keep >= 1 && *keep <= kMaxBackupsKept) p.keep = static_cast<int>(*keep);
  const std::string folder = get_setting(db, kBackupFolderKey, "");
  if (std::filesystem::path(folder).is_absolute()) p.folder = folder;
  return p;
}

std::filesystem::path backup_folder(const BackupPolicy& policy, const std::filesystem::path& data_dir) {
  if (!policy.folder.empty()) return policy.folder;
  return data_dir / kBackupFolderName;
}

// The time is local, so names match the clock the schedule follows: 03:04:05 is written 030405.
// Copies that would get the same name are told apart by free_name.
std::string backup_copy_name(std::chrono::sys_seconds moment, BackupKind kind) {
  const std::tm local = local_time(moment);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d-%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(kNamePrefix) + buf + kind_suffix(kind) + ".db";
}

// A folder that is missing or unreadable gives an empty list, not an error. prune,
// latest_sound_copy and the lookup by name all rely on the newest-first order; the name settles
// ties within one second.
std::vector<BackupCopy> list_backup_copies(const std::filesystem::path& folder) {
  std::vector<BackupCopy> copies;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code file_ec;
    if (!entry.is_regular_file(file_ec)) continue;
    const std::string name = entry.path().filename().string();
    const auto parsed = parse_copy_name(name);
    if (!parsed) continue;
    BackupCopy copy{name, parsed->kind, parsed->made_at, 0};
    copy.bytes = static_cast<std::int64_t>(entry.file_size(file_ec));
    copies.push_back(std::move(copy));
  }
  std::sort(copies.begin(), copies.end(), [](const BackupCopy& a, const BackupCopy& b) {
    return a.made_at != b.made_at ? a.made_at > b.made_at : a.name > b.name;
  });
  return copies;
}

// Throws when there is no such file or it is not a database of this program; other damage is
// returned in `problems`, so the caller can decide what to accept.
CopyContents inspect_copy(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) throw CommandError(kMsgBackupNotFound);
  CopyContents c;
  try {
    Connection db(file.string(), Connection::Mode::ReadOnly);
    c.schema_version = schema_version(db);
    std::vector<std::string> problems;
    {
      auto st = db.prepare(kIntegrityCheck);
      while (st.step()) {
        const std::string row = st.get_text(0);
        // integrity_check answers with a single row "ok" when it finds nothing, and otherwise one
        // row per problem, here at most 20.
        if (row != "ok") problems.push_back(std::string(kStructureProblem) + ": " + row);
      }
    }
    // The counts and the ledger check read the tables, so they run only once the structure has
    // passed.
    if (problems.empty()) {
      c.items = db.prepare(kCountItems).scalar<std::int64_t>();
      c.lots = db.prepare(kCountLots).scalar<std::int64_t>();
      c.movements = db.prepare(kCountMovements).scalar<std::int64_t>();
      auto st = db.prepare(kLastMovement);
      if (st.step()) c.last_movement = st.get_opt_text(0);
      auto ledger = ledger_problems(db);
      problems.insert(problems.end(), ledger.begin(), ledger.end());
    }
    c.problems = std::move(problems);
  } catch (const DbError& e) {
    // The low byte is SQLite's primary result code, whatever extended code came with it.
    // SQLITE_ERROR is what a valid SQLite file without the expected tables gives, so it is
    // reported like a file that is no database. Other codes become a structure problem, which
    // refuse_unusable rejects.
    const int code = e.code() & 0xff;
    if (code == SQLITE_NOTADB || code == SQLITE_ERROR) throw CommandError(kMsgNotADatabase);
    c.problems.push_back(std::string(std::string(kStructureProblem) + ": ") + e.what());
  }
  c.sound = c.problems.empty();
  return c;
}

BackupStatus backup_status(AppState& app) {
  BackupStatus s;
  {
    auto db = app.read();
    s.policy = read_backup_policy(*db);
    s.last_ok_at = setting_or_none(*db, kBackupLastOkAtKey);
    s.last_ok_file = setting_or_none(*db, kBackupLastOkFileKey);
    s.last_failed_at = setting_or_none(*db, kBackupLastFailedAtKey);
    s.last_error = setting_or_none(*db, kBackupLastErrorKey);
  }
  s.folder = backup_folder(s.policy, app.data_dir()).string();
  const auto ok_at = s.last_ok_at ? parse_utc(*s.last_ok_at) : std::nullopt;
  const auto failed_at = s.last_failed_at ? parse_utc(*s.last_failed_at) : std::nullopt;
  // A failure is shown only while it is newer than the last success, since a later success does
  // not erase it. If both carry the same second, the success wins.
  if (failed_at && (!ok_at || *failed_at > *ok_at)) {
    s.warning = "فشلت آخر نسخة احتياطية: " + s.last_error.value_or("");
  } else if (!ok_at) {
    s.warning = "لم تُؤخذ أي نسخة احتياطية بعد";
  } else if (app.clock().now_utc() - *ok_at > kBackupStaleAfter) {
    s.warning = "آخر نسخة احتياطية سليمة أقدم من يومين";
  }
  return s;
}

// The mutex is not recursive: code that already holds it, such as a restore, has to call
// take_locked instead.
std::filesystem::path take_backup(AppState& app, BackupKind kind) {
  std::lock_guard<std::mutex> g(app.backup_mutex());
  return take_locked(app, kind);
}

std::filesystem::path add_backup_copy(AppState& app, const std::filesystem::path& file) {
  std::lock_guard<std::mutex> g(app.backup_mutex());
  // Ledger problems do not keep a file out; a newer schema or a damaged structure does. Adding a
  // file records no outcome and prunes nothing, so it does not count as a successful backup in the
  // status.
  refuse_unusable(inspect_copy(file));
  BackupPolicy policy;
  {
    auto reader = app.read();
    policy = read_backup_policy(*reader);
  }
  const std::filesystem::path folder = backup_folder(policy, app.data_dir());
  make_private_folder(folder);
  const std::filesystem::path target = free_name(folder, backup_copy_name(app.clock().now_utc(), BackupKind::Uploaded));
  Connection from(file.string(), Connection::Mode::ReadOnly);
  backup_database_to(from, target);
  return target;
}

// Returns whether a copy was attempted, not whether it succeeded. It does not wait for the mutex,
// because the scheduler asks again a minute later.
bool run_scheduled_backup(AppState& app) {
  std::unique_lock<std::mutex> g(app.backup_mutex(), std::try_to_lock);
  if (!g.owns_lock()) return false;  // a copy or a restore is under way
  const auto now = app.clock().now_utc();
  BackupPolicy policy;
  std::optional<std::chrono::sys_seconds> attempted, failed, succeeded;
  {
    auto db = app.read();
    policy = read_backup_policy(*db);
    if (auto t = setting_or_none(*db, kBackupLastAttemptAtKey)) attempted = parse_utc(*t);
    if (auto t = setting_or_none(*db, kBackupLastFailedAtKey)) failed = parse_utc(*t);
    if (auto t = setting_or_none(*db, kBackupLastOkAtKey)) succeeded = parse_utc(*t);
  }
  // Compares with the last attempt, not the last success, so a failure uses up its slot and is
  // left to the hourly retry below. A slot missed while the program was not running is made up at
  // the first check.
  bool due = !attempted || *attempted < latest_slot(now, policy.hour);
  const bool last_failed = failed && (!succeeded || *failed > *succeeded);
  // `attempted` has a value here, because without one `due` is already true. After a failed
  // attempt at 02:00 the next one comes at 03:00 or soon after.
  if (!due && last_failed && now - *attempted >= std::chrono::hours(1)) due = true;
  if (!due) return false;
  try {
    take_locked(app, BackupKind::Daily);
  } catch (const CommandError&) {
    // Recorded in the settings for the dashboard; tried again later.
  }
  return true;
}

// Checks the source, keeps the current file, prepares a staged copy and then restores it into the
// live connection. A failure before that last step leaves the live data as it was. Returns the
// name of the kept file.
std::string restore_backup(AppState& app, const std::filesystem::path& source, const std::string& actor_name,
                           std::int64_t actor_id) {
  std::lock_guard<std::mutex> g(app.backup_mutex());
  refuse_unusable(inspect_copy(source));
  const int newest = static_cast<int>(schema_migrations().size());

  // The current file first, as a copy of its own.
  const std::filesystem::path kept = keep_current_file(app);

  std::vector<std::pair<const char*, std::optional<std::string>>> carried;
  std::vector<std::pair<std::string, std::int64_t>> edits;
  {
    auto db = app.read();
    // Read after the current file was kept, so the outcome recorded for that copy is carried over
    // too.
    for (const char* key : kKeptAcrossRestore) carried.emplace_back(key, setting_or_none(*db, key));
    auto st = db->prepare("SELECT name, edits FROM listing_edits");
    while (st.step()) edits.emplace_back(st.get_text(0), st.get_int(1));
  }

  // The copy is prepared beside the others: brought to this program's schema,
  // its sessions removed, the schedule carried over; then put in place at once.
  const std::filesystem::path staged = kept.parent_path() / (".restoring-" + kept.filename().string());
  std::error_code ec;
  // Clears a leftover of the same name. The leading dot keeps the staged file out of the list and
  // of pruning, as its name does not begin with the copies' prefix.
  std::filesystem::remove(staged, ec);
  try {
    {
      Connection from(source.string(), Connection::Mode::ReadOnly);
      backup_database_to(from, staged);
    }
    {
      Connection db(staged.string());
      db.exec("PRAGMA foreign_keys = ON;");
      Transaction tx(db);
      const int version = schema_version(db);
      if (version == 0) create_schema_version_0(db);
      // refuse_unusable has already turned away a newer schema, so the version is at most
      // `newest`, and an up-to-date copy skips this.
      if (version < newest) run_migrations(db, version, schema_migrations());
      db.prepare(kDeleteSessions).exec();
      for (const auto& [key, value] : carried) put_setting(db, key, value);
      // Above every value the current file's counters have had: a count a
      // reader remembers from the current file never passes for one of the copy's.
      for (const auto& [name, n] : edits) {
        // If the current file's counter is 7 and the copy's is 4, the result is MAX(4, 7) + 1 = 8;
        // if the copy's is 9, it is 10. Either way it is above both.
        db.prepare("UPDATE listing_edits SET edits = MAX(edits, ?1) + 1 WHERE name = ?2").bind_all(n, name).exec();
      }
      // Written into the staged file, since a row added to the live database would be replaced by
      // the restore.
      write_audit_row(db, app.clock(),
                      AuditRow{AuditActor{actor_id, actor_name}, "restore_backup", "backup", std::nullopt,
                               std::nullopt,
                               Json{{"file", source.filename().string()}, {"kept", kept.filename().string()}}.dump()});
      tx.commit();
    }
    // The writer is locked just for this step; the slower preparation above ran without holding
    // it.
    auto db = app.lock();
    restore_database_from(*db, staged);
  } catch (...) {
    std::filesystem::remove(staged, ec);
    throw;
  }
  std::filesystem::remove(staged, ec);
  // The session rows went with the old data, but AppState also remembers sessions in memory, and
  // those must go as well.
  app.forget_all_sessions();
  app.close_idle_readers();
  return kept.filename().string();
}

// Looks in the default folder alone, because a chosen folder is recorded in the very database that
// cannot be used. The first copy that passes is the newest; unlike refuse_unusable, this also
// passes over copies with ledger problems.
std::optional<std::filesystem::path> latest_sound_copy(const std::filesystem::path& data_dir) {
  const std::filesystem::path folder = data_dir / kBackupFolderName;
  for (const BackupCopy& copy : list_backup_copies(folder)) {
    try {
      const CopyContents c = inspect_copy(folder / copy.name);
      if (c.sound && c.schema_version <= static_cast<int>(schema_migrations().size())) return folder / copy.name;
    } catch (const CommandError&) {
    }
  }
  return std::nullopt;
}

// Works by renaming, so the database must not be open. Returns the name under which the damaged
// file is kept.
std::string replace_damaged_database(const std::filesystem::path& data_dir, const std::filesystem::path& copy,
                                     std::chrono::sys_seconds now) {
  const std::filesystem::path live = data_dir / "vorkel.db";
  std::string stamp = format_utc(now);
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  const std::string kept = "vorkel.db.damaged-" + stamp;
  // The copy first, beside the file: nothing is moved until it is whole.
  const std::filesystem::path staged = data_dir / ("vorkel.db.restoring-" + stamp);
  {
    Connection from(copy.string(), Connection::Mode::ReadOnly);
    backup_database_to(from, staged);
  }
  std::error_code ec;
  // The side files move with the main one: SQLite would otherwise take an old log or journal for
  // one belonging to the new file.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::path p = live;
    p += suffix;
    if (!std::filesystem::exists(p, ec)) continue;
    std::filesystem::rename(p, data_dir / (kept + suffix), ec);
    if (ec) {
      std::filesystem::remove(staged, ec);
      throw CommandError("تعذّر نقل الملف التالف: " + ec.message());
    }
  }
  // Both names are in the same folder, so the rename puts the whole file in place in one step.
  std::filesystem::rename(staged, live, ec);
  if (ec) throw CommandError("تعذّر وضع النسخة مكان الملف: " + ec.message());
  return kept;
}

// The thread starts in the body, once the members it uses are constructed. It checks at once and
// then every minute. `app` is kept by reference and must outlive the scheduler.
BackupScheduler::BackupScheduler(AppState& app) : app_(app) {
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> g(mutex_);
    while (!stopping_) {
      // The mutex is released during the backup so that the destructor can set `stopping_`
      // meanwhile. The wait tests the flag before sleeping, so a stop set during a backup is not
      // missed.
      g.unlock();
      try {
        run_scheduled_backup(app_);
      } catch (const std::exception&) {
        // The database is unavailable (its lock broken): nothing to copy now.
      }
      g.lock();
      wake_.wait_for(g, std::chrono::minutes(1), [this] { return stopping_; });
    }
  });
}

BackupScheduler::~BackupScheduler() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Waits for a backup under way to finish, so destruction can take as long as one copy and its
  // checks.
  thread_.join();
}

}  // namespace qalvex
