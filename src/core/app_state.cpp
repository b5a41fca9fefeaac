#include "app_state.h"

#include <sys/stat.h>

#include <algorithm>
#include <iostream>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "data_folder.h"
#include "error.h"
#include "schema.h"

namespace qalvex {

DbGuard::DbGuard(AppState& app) : app_(app), conn_(nullptr) {
  if (app_.poisoned_.load()) throw CommandError(kPoisoned);
  app_.mutex_.lock();
  if (app_.poisoned_.load()) {
    app_.mutex_.unlock();
    throw CommandError(kPoisoned);
  }
  if (!app_.file_is_the_opened_one()) {
    app_.mutex_.unlock();
    throw CommandError(kMsgDatabaseFileReplaced);
  }
  conn_ = app_.db_.get();
}

DbGuard::~DbGuard() {
  app_.mutex_.unlock();
}

AppState::AppState(std::unique_ptr<Connection> db, std::filesystem::path data_dir, const Clock& clock,
                   Platform& platform)
    : db_(std::move(db)), data_dir_(std::move(data_dir)), clock_(clock), platform_(platform) {
  if (db_) db_file_ = db_->file_name();
  struct stat st {};
  if (!db_file_.empty() && ::stat(db_file_.c_str(), &st) == 0) opened_file_ = FileIdentity{st.st_dev, st.st_ino};
}

void AppState::set_setup_code(std::optional<std::string> code) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  setup_code_ = std::move(code);
}

std::optional<std::string> AppState::setup_code() {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  return setup_code_;
}

void AppState::clear_setup_code() { set_setup_code(std::nullopt); }

bool AppState::file_is_the_opened_one() const {
  if (!opened_file_) return true;
  struct stat st {};
  if (::stat(db_file_.c_str(), &st) != 0) return false;
  return st.st_dev == opened_file_->device && st.st_ino == opened_file_->inode;
}

namespace {

// A reader caches as much as the writer (64 MiB): the figures reads go over
// every lot and would otherwise read their pages again from the file on each call.
constexpr const char* kReaderPragmas = "PRAGMA cache_size = -65536; PRAGMA query_only = ON;";

}  // namespace

ReadLease::ReadLease(AppState& app) : app_(app) {
  if (app_.poisoned_.load()) throw CommandError(kPoisoned);
  if (app_.db_file_.empty()) {
    writer_.emplace(app_);
    conn_ = &**writer_;
    return;
  }
  {
    std::lock_guard<std::mutex> g(app_.readers_mutex_);
    if (!app_.idle_readers_.empty()) {
      own_ = std::move(app_.idle_readers_.back());
      app_.idle_readers_.pop_back();
    }
  }
  if (!own_) {
    std::string settings;
    {
      std::lock_guard<std::mutex> g(app_.readers_mutex_);
      settings = app_.reader_settings_;
    }
    own_ = std::make_unique<Connection>(app_.db_file_, Connection::Mode::ReadOnly);
    own_->exec(kReaderPragmas);
    if (!settings.empty()) own_->exec(settings);
  }
  conn_ = own_.get();
}

ReadLease::~ReadLease() {
  if (!own_) return;
  std::lock_guard<std::mutex> g(app_.readers_mutex_);
  app_.idle_readers_.push_back(std::move(own_));
}

std::shared_ptr<ExportTracker::Progress> ExportTracker::start(const std::string& id) {
  std::lock_guard<std::mutex> g(mutex_);
  auto [it, fresh] = running_.try_emplace(id, nullptr);
  if (!fresh) return nullptr;
  it->second = std::make_shared<Progress>();
  return it->second;
}

void ExportTracker::finish(const std::string& id) {
  std::lock_guard<std::mutex> g(mutex_);
  running_.erase(id);
}

std::shared_ptr<ExportTracker::Progress> ExportTracker::find(const std::string& id) {
  std::lock_guard<std::mutex> g(mutex_);
  auto it = running_.find(id);
  return it == running_.end() ? nullptr : it->second;
}

void AppState::remember_session(const std::string& token_hash, std::int64_t employee_id, const std::string& name,
                                const std::string& role) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  sessions_[token_hash] = RememberedSession{employee_id, name, role};
}

void AppState::forget_session(const std::string& token_hash) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  sessions_.erase(token_hash);
  last_used_.erase(token_hash);
}

bool AppState::use_session(const std::string& token_hash, std::chrono::sys_seconds now, std::chrono::seconds now_mono,
                           std::chrono::seconds idle, std::chrono::sys_seconds stored_last_use, bool counts) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  auto it = last_used_.find(token_hash);
  if (it == last_used_.end()) {
    // First seen in this run: unused since its row's last use.
    const auto unused = std::max(now - stored_last_use, std::chrono::seconds{0});
    it = last_used_.emplace(token_hash, SessionUse{stored_last_use, now_mono - unused, stored_last_use, false}).first;
  }
  SessionUse& use = it->second;
  if (use.ended) return false;
  if (now_mono - use.last_mono > idle) {
    use.ended = true;
    sessions_.erase(token_hash);
    return false;
  }
  if (counts) {
    use.last_mono = now_mono;
    use.last = std::max(use.last, now);
  }
  return true;
}

void AppState::begin_session_use(const std::string& token_hash, std::chrono::sys_seconds now,
                                 std::chrono::seconds now_mono) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  last_used_[token_hash] = SessionUse{now, now_mono, now, false};
}

void AppState::end_session_use(const std::string& token_hash) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  last_used_[token_hash].ended = true;
  sessions_.erase(token_hash);
}

std::optional<AppState::SessionSettlement> AppState::session_to_settle(const std::string& token_hash) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  auto it = last_used_.find(token_hash);
  if (it == last_used_.end()) return std::nullopt;
  if (it->second.ended) return SessionSettlement{true, {}};
  if (it->second.last - it->second.stored < std::chrono::minutes(1)) return std::nullopt;
  return SessionSettlement{false, it->second.last};
}

void AppState::session_settled(const std::string& token_hash, const SessionSettlement& done) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  auto it = last_used_.find(token_hash);
  if (it == last_used_.end()) return;
  if (done.ended) {
    last_used_.erase(it);
  } else {
    it->second.stored = std::max(it->second.stored, done.last_use);
  }
}

std::optional<AppState::RememberedSession> AppState::remembered_session(const std::string& token_hash) {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  auto it = sessions_.find(token_hash);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

void AppState::forget_all_sessions() {
  std::lock_guard<std::mutex> g(sessions_mutex_);
  sessions_.clear();
  last_used_.clear();
}

void AppState::close_idle_readers() {
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard<std::mutex> g(readers_mutex_);
    closing.swap(idle_readers_);
  }
}

void AppState::set_reader_settings(std::string sql) {
  std::vector<std::unique_ptr<Connection>> closing;
  std::lock_guard<std::mutex> g(readers_mutex_);
  reader_settings_ = std::move(sql);
  closing.swap(idle_readers_);
}

std::filesystem::path default_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) throw StartupError("failed to resolve app data dir", "HOME is not set");
    base = std::filesystem::path(home) / ".local" / "share";
  }
  return base / kAppIdentifier;
}

std::unique_ptr<Connection> open_data_folder(const std::filesystem::path& data_dir) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(data_dir, ec);
  std::filesystem::create_directories(data_dir, ec);
  if (ec) throw StartupError("failed to create app data dir", ec.message());
  if (!existed) ::chmod(data_dir.c_str(), 0700);
  const std::vector<std::string> before = secure_data_folder(data_dir);
  auto db = open_database(data_dir / kDatabaseFile);
  // A new file (and its -wal beside it) takes the process's usual mode.
  secure_data_folder(data_dir);
  for (const std::string& note : before) std::cerr << "qalvex: " << note << "\n";
  return db;
}

std::string startup_advice(const std::string& message, const std::string& cause) {
  const auto has = [&](const char* text) { return cause.find(text) != std::string::npos; };
  if (message == "failed to resolve app data dir") {
    return "تعذّر تحديد مجلد البيانات لأن متغير HOME غير معرّف؛ عرّفه، أو شغّل الخادم مع الخيار --data-dir";
  }
  if (message == "failed to create app data dir") {
    return "تعذّر إنشاء مجلد البيانات؛ تحقّق من صلاحية الكتابة على المجلد الذي يحويه أو اختر مجلدًا آخر";
  }
  if (message == "failed to back up database before upgrading it") {
    return "تعذّر حفظ نسخة من ملف قاعدة البيانات قبل ترقيته ولم يتغيّر الملف؛ وفّر مساحة وصلاحية كتابة في مجلد "
           "البيانات ثم أعد التشغيل";
  }
  if (message == "failed to upgrade database") {
    return "تعذّرت ترقية ملف قاعدة البيانات وبقي الملف كما كان؛ شغّل الإصدار السابق من البرنامج أو استرجع آخر نسخة "
           "احتياطية";
  }
  if (cause.find("ملف قاعدة البيانات") == 0) return cause;  // already told in Arabic
  if (cause.find("المختبر التجريبي") != std::string::npos) return cause;
  if (has("file is not a database")) {
    return "الملف vorkel.db ليس قاعدة بيانات لهذا البرنامج أو أنه تالف؛ ضع مكانه آخر نسخة احتياطية، أو انقله من "
           "مجلد البيانات ليبدأ البرنامج بملف جديد";
  }
  if (has("malformed")) return "ملف قاعدة البيانات vorkel.db تالف؛ ضع مكانه آخر نسخة احتياطية ثم أعد التشغيل";
  if (has("unknown schema version")) {
    return "رقم إصدار ملف قاعدة البيانات غير صالح (عُدّل الملف من خارج البرنامج أو تلف)؛ ضع مكانه آخر نسخة احتياطية "
           "ثم أعد التشغيل";
  }
  if (has("readonly")) return "ملف قاعدة البيانات للقراءة فقط؛ امنح البرنامج صلاحية الكتابة عليه وعلى مجلده ثم أعد التشغيل";
  if (message == "failed to open database") {
    return "تعذّر فتح ملف قاعدة البيانات؛ تحقّق من أن مجلد البيانات متاح وأن الملف غير مستخدم من برنامج آخر ثم أعد "
           "التشغيل";
  }
  return "تعذّر بدء البرنامج؛ راجع التفاصيل التالية ثم أعد التشغيل";
}

}  // namespace qalvex
