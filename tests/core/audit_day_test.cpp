// The audit trail's day filter is the laboratory's local calendar day, as the
// page shows each row's time, not the UTC day the rows are stamped in.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "fixture.h"

namespace qalvex::testing {
namespace {

// Sets TZ for one test and puts the previous value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* was = std::getenv("TZ")) previous_ = was;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

struct DayCase {
  const char* label;
  const char* zone;  // POSIX form, no zone files needed
  const char* from;
  const char* to;
  std::vector<int> rows;  // which of the stamped rows the filter keeps, newest first
};

// Rows stamped (UTC) around the local midnights of 2026-03-10.
const char* const kStamps[] = {
    "2026-03-09T20:59:59Z",  // 0
    "2026-03-09T21:00:00Z",  // 1: midnight at UTC+3
    "2026-03-10T10:00:00Z",  // 2
    "2026-03-10T20:59:59Z",  // 3: last second of the day at UTC+3
    "2026-03-10T21:30:00Z",  // 4
    "2026-03-11T04:30:00Z",  // 5: 23:30 on the 10th at UTC-5
};

class AuditLocalDay : public AppTest, public ::testing::WithParamInterface<DayCase> {};

TEST_P(AuditLocalDay, FiltersByTheLocalCalendarDay) {
  const DayCase& c = GetParam();
  ZoneScope zone(c.zone);
  sign_in_admin();
  for (int k = 0; k < 6; ++k) {
    exec_sql("INSERT INTO audit_log (at, employee_id, employee_name, kind, record_type, record_id, before_json, after_json) "
             "VALUES ('" + std::string(kStamps[k]) + "', NULL, NULL, 'update_category', 'day_test', " +
             std::to_string(k) + ", NULL, '{}')");
  }
  Json args = {{"actorRole", "admin"}, {"recordType", "day_test"}};
  if (c.from) args["dateFrom"] = c.from;
  if (c.to) args["dateTo"] = c.to;
  std::vector<int> got;
  for (const Json& e : ok("list_audit", args)) got.push_back(e["record_id"].get<int>());
  EXPECT_EQ(got, c.rows);
  args["offset"] = 0;
  args["limit"] = 50;
  EXPECT_EQ(ok("list_audit_window", args)["total"], c.rows.size());
}

const DayCase kDayCases[] = {
    {"utc_plus_3_the_day", "<+03>-3", "2026-03-10", "2026-03-10", {3, 2, 1}},
    {"utc_plus_3_from_only", "<+03>-3", "2026-03-10", nullptr, {5, 4, 3, 2, 1}},
    {"utc_plus_3_to_only", "<+03>-3", nullptr, "2026-03-09", {0}},
    {"utc_the_day", "UTC0", "2026-03-10", "2026-03-10", {4, 3, 2}},
    {"utc_minus_5_the_day", "<-05>5", "2026-03-10", "2026-03-10", {5, 4, 3, 2}},
    {"utc_minus_5_day_before", "<-05>5", "2026-03-09", "2026-03-09", {1, 0}},
};
INSTANTIATE_TEST_SUITE_P(Audit, AuditLocalDay, ::testing::ValuesIn(kDayCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qalvex::testing
