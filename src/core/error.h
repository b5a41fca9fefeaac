#pragma once
#include <stdexcept>
#include <string>

namespace qalvex {

// The one way a command fails: the text travels to the interface unchanged.
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

// A database statement failed; the text is SQLite's own message.
class DbError : public CommandError {
 public:
  DbError(const std::string& message, int code) : CommandError(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

inline constexpr const char* kNoRows = "Query returned no rows";
inline constexpr const char* kAdminOnly = "هذا الإجراء يتطلب صلاحية مدير";
inline constexpr const char* kSessionExpired = "انتهت الجلسة، الرجاء تسجيل الدخول من جديد";
inline constexpr const char* kPoisoned = "poisoned lock: another task failed inside";
inline constexpr const char* kMsgDatabaseFileReplaced =
    "ملف قاعدة البيانات استُبدل أو حُذف أثناء التشغيل؛ لم يُحفظ أي تغيير. أعد تشغيل البرنامج";

}  // namespace qalvex
