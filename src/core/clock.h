#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace qalvex {

// Gives "today" as the local calendar date; tests inject a fixed one.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::year_month_day today() const = 0;
  // today() formatted "%Y-%m-%d".
  std::string today_text() const;
};

class SystemClock : public Clock {
 public:
  std::chrono::year_month_day today() const override;
};

class FixedClock : public Clock {
 public:
  explicit FixedClock(std::chrono::year_month_day day) : day_(day) {}
  std::chrono::year_month_day today() const override { return day_; }
  void set(std::chrono::year_month_day day) { day_ = day; }

 private:
  std::chrono::year_month_day day_;
};

// "YYYY-MM-DD" for a valid date.
std::string format_date(std::chrono::year_month_day day);
// Parses "YYYY-MM-DD"; nullopt for anything else.
std::optional<std::chrono::year_month_day> parse_date(const std::string& text);

}  // namespace qalvex
