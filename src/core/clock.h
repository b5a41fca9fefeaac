#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace qalvex {

// Gives "today" as the local calendar date and the current moment in UTC;
// tests inject a fixed one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::year_month_day today() const = 0;
  virtual std::chrono::sys_seconds now_utc() const = 0;
  // Seconds since an arbitrary start, never set back: for waits and idle
  // times, which a step of the wall clock must neither stretch nor cut.
  virtual std::chrono::seconds monotonic() const = 0;
  // today() formatted "%Y-%m-%d".
  std::string today_text() const;
  // now_utc() formatted "YYYY-MM-DDTHH:MM:SSZ".
  std::string now_utc_text() const;
};

class SystemClock : public Clock {
 public:
  std::chrono::year_month_day today() const override;
  std::chrono::sys_seconds now_utc() const override;
  std::chrono::seconds monotonic() const override;
};

// Its moment is midnight UTC at the start of its day, moved on by advance()
// (the day stays as set); step() moves the wall clock alone, as a clock set
// by hand or by the network does.
class FixedClock : public Clock {
 public:
  explicit FixedClock(std::chrono::year_month_day day) : day_(day) {}
  std::chrono::year_month_day today() const override { return day_; }
  std::chrono::sys_seconds now_utc() const override { return std::chrono::sys_days(day_) + offset_; }
  void set(std::chrono::year_month_day day) {
    day_ = day;
    offset_ = {};
  }
  std::chrono::seconds monotonic() const override { return elapsed_; }
  void advance(std::chrono::seconds by) {
    offset_ += by;
    elapsed_ += by;
  }
  void step(std::chrono::seconds by) { offset_ += by; }

 private:
  std::chrono::year_month_day day_;
  std::chrono::seconds offset_{};
  std::chrono::seconds elapsed_{};
};

// "YYYY-MM-DD" for a valid date.
std::string format_date(std::chrono::year_month_day day);
// "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(std::chrono::sys_seconds moment);
// The UTC moment the calendar day `day` begins in the machine's local time zone.
std::chrono::sys_seconds local_day_start(std::chrono::year_month_day day);
// The UTC moments of the first and last second of the local day `day`, as
// format_utc writes them.
std::pair<std::string, std::string> local_day_span_utc(std::chrono::year_month_day day);
// What a command answers for a date that is not a real "YYYY-MM-DD" date.
inline constexpr const char* kMsgBadDate = "التاريخ غير صحيح، استخدم الصيغة YYYY-MM-DD";

// Parses "YYYY-MM-DD" (ASCII digits, a real calendar day); nullopt for anything else.
std::optional<std::chrono::year_month_day> parse_date(const std::string& text);

}  // namespace qalvex
