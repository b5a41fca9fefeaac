// Where stock went over a period: use (issues), waste (lowering corrections
// whose reason is waste), other stock taken out (quality control, calibration,
// returns) and count corrections, by period and by item, category, section,
// analyser or reason, in quantity and at the lots' costs. Read from the
// movement log as it stands, so an edited or deleted movement counts as it is
// now. Use never includes waste and waste never hides in use.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "commands.h"
#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "json_writer.h"

namespace qalvex {

namespace {

constexpr const char* kMsgRange = "تاريخ البداية يجب ألا يتجاوز تاريخ النهاية";
constexpr const char* kMsgPeriod = "الفترة يجب أن تكون يوماً أو أسبوعاً أو شهراً";
constexpr const char* kMsgGroup = "التجميع يجب أن يكون حسب الصنف أو التصنيف أو القسم أو الجهاز أو السبب";
constexpr const char* kMsgAnalyser = "الرجاء اختيار الجهاز";

void check_date(const std::string& date) {
  if (!parse_date(date)) throw CommandError(kMsgBadDate);
}

void check_range(const std::string& from, const std::string& to) {
  check_date(from);
  check_date(to);
  if (from > to) throw CommandError(kMsgRange);
}

// The period a movement's date falls in, as the text of its first day. Weeks
// begin on Sunday, the first working day of the laboratory's week.
const char* period_expression(const std::string& period) {
  if (period == "day") return "m.date";
  if (period == "week") return "date(m.date, '-6 days', 'weekday 0')";
  if (period == "month") return "substr(m.date, 1, 7) || '-01'";
  throw CommandError(kMsgPeriod);
}

struct Grouping {
  const char* id;    // the group's id, or NULL for one group
  const char* name;  // its name
  const char* join;  // what the name needs beside the movement, its lot and its reason
};

Grouping grouping(const std::string& by) {
  if (by == "none") return {"NULL", "NULL", ""};
  if (by == "item") return {"m.item_id", "i.name", " JOIN items i ON i.id = m.item_id"};
  if (by == "category") {
    return {"i.category_id", "c.name",
            " JOIN items i ON i.id = m.item_id LEFT JOIN categories c ON c.id = i.category_id"};
  }
  if (by == "section") return {"m.section_id", "s.name", " LEFT JOIN sections s ON s.id = m.section_id"};
  if (by == "analyser") return {"m.analyser_id", "a.name", " LEFT JOIN analysers a ON a.id = m.analyser_id"};
  if (by == "reason") return {"m.out_reason_id", "r.name", ""};
  throw CommandError(kMsgGroup);
}

// What kind of outflow a movement is: 1 use, 2 waste, 3 other stock out, 4 a
// correction without a reason (a count's difference); inflows are not read.
constexpr const char* kOutflowKind =
    "CASE WHEN m.type = 'out' THEN 1 WHEN m.out_reason_id IS NULL THEN 4 WHEN r.is_waste = 1 THEN 2 ELSE 3 END";

// Only the fixed fragments above are placed in the text; every value is bound:
// ?1 from, ?2 to, ?3 item, ?4 category, ?5 section, ?6 analyser.
std::string report_sql(const std::string& period, const Grouping& g) {
  const std::string kind = kOutflowKind;
  return std::string("SELECT ") + period_expression(period) + " AS period, " + g.id + " AS gid, " + g.name +
         " AS gname,"
         " SUM(CASE WHEN k = 1 THEN -m.quantity ELSE 0 END), SUM(CASE WHEN k = 1 THEN -m.quantity * cost ELSE 0 END),"
         " SUM(CASE WHEN k = 2 THEN -m.quantity ELSE 0 END), SUM(CASE WHEN k = 2 THEN -m.quantity * cost ELSE 0 END),"
         " SUM(CASE WHEN k = 3 THEN -m.quantity ELSE 0 END), SUM(CASE WHEN k = 3 THEN -m.quantity * cost ELSE 0 END),"
         " SUM(CASE WHEN k = 4 THEN -m.quantity ELSE 0 END), SUM(CASE WHEN k = 4 THEN -m.quantity * cost ELSE 0 END)"
         " FROM (SELECT m.*, " + kind + " AS k, COALESCE(b.unit_cost, 0) AS cost, m.out_reason_id AS rid"
         "   FROM movements m LEFT JOIN batches b ON b.id = m.batch_id"
         "   LEFT JOIN stock_out_reasons r ON r.id = m.out_reason_id"
         "   WHERE m.date >= ?1 AND m.date <= ?2 AND m.quantity < 0 AND m.type IN ('out', 'adjust')"
         "     AND (?3 IS NULL OR m.item_id = ?3) AND (?5 IS NULL OR m.section_id = ?5)"
         "     AND (?6 IS NULL OR m.analyser_id = ?6)"
         "     AND (?4 IS NULL OR m.item_id IN (SELECT id FROM items WHERE category_id = ?4))) m"
         " LEFT JOIN stock_out_reasons r ON r.id = m.rid" + g.join +
         " GROUP BY 1, 2 ORDER BY 1, 2";
}

struct ReportQuery {
  std::string dateFrom;
  std::string dateTo;
  std::optional<std::string> period;   // day, week, month (default)
  std::optional<std::string> groupBy;  // none (default), item, category, section, analyser, reason
  std::optional<std::int64_t> itemId;
  std::optional<std::int64_t> categoryId;
  std::optional<std::int64_t> sectionId;
  std::optional<std::int64_t> analyserId;
};

struct Flows {
  double qty[4] = {0, 0, 0, 0};
  double value[4] = {0, 0, 0, 0};
};

void write_flows(JsonWriter& w, const Flows& f) {
  static constexpr const char* kNames[4] = {"used", "waste", "other_out", "corrections"};
  for (int k = 0; k < 4; ++k) {
    w.number_field(std::string(kNames[k]) + "_qty", f.qty[k]);
    w.number_field(std::string(kNames[k]) + "_value", f.value[k]);
  }
  const double out = f.value[0] + f.value[1] + f.value[2] + f.value[3];
  // Waste as a share of the value that left stock; null when nothing left.
  w.key("waste_share");
  out > 0 ? w.number(f.value[1] / out) : w.null();
}

CommandResult report_consumption(Call& call, const ReportQuery& in) {
  check_range(in.dateFrom, in.dateTo);
  const std::string period = in.period.value_or("month");
  const Grouping g = grouping(in.groupBy.value_or("none"));
  const std::string sql = report_sql(period, g);
  auto st = call.db().prepare(sql);
  st.bind_all(in.dateFrom, in.dateTo, in.itemId, in.categoryId, in.sectionId, in.analyserId);
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.text_field("date_from", in.dateFrom);
  w.text_field("date_to", in.dateTo);
  w.text_field("period", period);
  w.text_field("group_by", in.groupBy.value_or("none"));
  w.key("rows");
  w.begin_array();
  Flows total;
  while (st.step()) {
    Flows f;
    for (int k = 0; k < 4; ++k) {
      f.qty[k] = st.get_double(3 + 2 * k);
      f.value[k] = st.get_double(4 + 2 * k);
      total.qty[k] += f.qty[k];
      total.value[k] += f.value[k];
    }
    w.element();
    w.begin_object();
    w.text_field("period", st.get_text(0));
    w.opt_integer_field("group_id", st.get_opt_int(1));
    w.opt_text_field("group_name", st.get_opt_text(2));
    write_flows(w, f);
    w.end_object();
  }
  w.end_array();
  w.key("totals");
  w.begin_object();
  write_flows(w, total);
  w.end_object();
  w.end_object();
  return out;
}

// ---- lots in service on an analyser -----------------------------------------

// A lot was in service on the analyser from its first issue there until it
// was finished, or, unfinished, until the last movement that emptied it, or
// today while it holds stock. ?1 analyser, ?2 from, ?3 to.
constexpr const char* kLotsInUse = R"SQL(
SELECT b.id, b.item_id, i.code, i.name, b.lot_number, b.expiry_date, b.effective_expiry, b.received_date,
       (SELECT MIN(decided_on) FROM lot_acceptances la
         WHERE la.batch_id = b.id AND la.decision = 'accepted' AND la.withdrawn_at IS NULL),
       b.opened_at, b.finished_at, u.first_issue, u.last_issue, u.issued
FROM (SELECT batch_id, MIN(date) AS first_issue, MAX(date) AS last_issue, SUM(-quantity) AS issued
        FROM movements WHERE analyser_id = ?1 AND type = 'out' AND batch_id IS NOT NULL GROUP BY batch_id) u
JOIN batches b ON b.id = u.batch_id
JOIN items i ON i.id = b.item_id
WHERE u.first_issue <= ?3
  AND COALESCE(b.finished_at,
               CASE WHEN b.quantity > 0 THEN '9999-12-31'
                    ELSE (SELECT MAX(date) FROM movements WHERE batch_id = b.id) END) >= ?2
ORDER BY u.first_issue, b.id
)SQL";

struct LotsInUseQuery {
  std::optional<std::int64_t> analyserId;
  std::string dateFrom;
  std::string dateTo;
};

CommandResult report_lots_in_use(Call& call, const LotsInUseQuery& in) {
  if (!in.analyserId) throw CommandError(kMsgAnalyser);
  check_range(in.dateFrom, in.dateTo);
  auto st = call.db().prepare(kLotsInUse);
  st.bind_all(*in.analyserId, in.dateFrom, in.dateTo);
  return RawJson{row_objects_text(st, [](JsonWriter& w, Statement& row) {
    w.integer_field("batch_id", row.get_int(0));
    w.integer_field("item_id", row.get_int(1));
    w.text_field("item_code", row.get_text(2));
    w.text_field("item_name", row.get_text(3));
    w.opt_text_field("lot_number", row.get_opt_text(4));
    w.opt_text_field("expiry_date", row.get_opt_text(5));
    w.opt_text_field("effective_expiry", row.get_opt_text(6));
    w.text_field("received_date", row.get_text(7));
    w.opt_text_field("accepted_on", row.get_opt_text(8));
    w.opt_text_field("opened_at", row.get_opt_text(9));
    w.opt_text_field("finished_at", row.get_opt_text(10));
    w.text_field("first_issue", row.get_text(11));
    w.text_field("last_issue", row.get_text(12));
    w.number_field("issued_qty", row.get_double(13));
  })};
}

// "2027-01" for January 2027.
std::string month_text(std::chrono::year_month ym) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
  return buf;
}

// ---- the value expiring month by month ------------------------------------------

// Released stock by the month of its effective expiry, from this month on.
constexpr const char* kExpiringByMonth = R"SQL(
SELECT substr(effective_expiry, 1, 7), SUM(quantity * unit_cost), SUM(quantity), COUNT(*)
FROM batches
WHERE quantity > 0 AND status = 'released' AND effective_expiry >= ?1 AND effective_expiry < ?2
GROUP BY 1 ORDER BY 1
)SQL";

struct MonthsQuery {
  std::optional<std::int64_t> months;
};

// An array of one object per month from `first`, `months` of them: `st` yields
// rows whose first column is the month ("YYYY-MM") in order, and `write(w,
// row)` writes a month's members from its row, or from none (nullptr) when
// the month has no row.
template <class Write>
RawJson month_array(Statement& st, std::chrono::year_month first, std::int64_t months, Write write) {
  RawJson out;
  JsonWriter w(out.text);
  w.begin_array();
  bool has_row = st.step();
  for (std::int64_t i = 0; i < months; ++i) {
    const std::string month = month_text(first + std::chrono::months(i));
    const bool here = has_row && st.get_text(0) == month;
    w.element();
    w.begin_object();
    w.text_field("month", month);
    write(w, here ? &st : nullptr);
    w.end_object();
    if (here) has_row = st.step();
  }
  w.end_array();
  return out;
}

CommandResult report_expiring_by_month(Call& call, const MonthsQuery& in) {
  using namespace std::chrono;
  const std::int64_t months = std::clamp<std::int64_t>(in.months.value_or(6), 1, 24);
  const year_month first = year_month(call.app.clock().today().year(), call.app.clock().today().month());
  auto st = call.db().prepare(kExpiringByMonth);
  st.bind_all(month_text(first) + "-01", month_text(first + std::chrono::months(months)) + "-01");
  // Every month appears, those with nothing expiring as zero.
  return month_array(st, first, months, [](JsonWriter& w, const Statement* row) {
    w.number_field("value", row ? row->get_double(1) : 0.0);
    w.number_field("quantity", row ? row->get_double(2) : 0.0);
    w.integer_field("lots", row ? row->get_int(3) : 0);
  });
}

// ---- one item month by month ----------------------------------------------------

// ?1 item, ?2 the first month's first day, ?3 the day after the last month.
constexpr const char* kItemOpening = "SELECT COALESCE(SUM(quantity), 0) FROM movements WHERE item_id = ?1 AND date < ?2";
constexpr const char* kItemMonths = R"SQL(
SELECT substr(m.date, 1, 7), SUM(m.quantity),
       SUM(CASE WHEN m.type = 'out' THEN -m.quantity ELSE 0 END),
       SUM(CASE WHEN m.type = 'adjust' AND m.quantity < 0 AND r.is_waste = 1 THEN -m.quantity ELSE 0 END)
FROM movements m LEFT JOIN stock_out_reasons r ON r.id = m.out_reason_id
WHERE m.item_id = ?1 AND m.date >= ?2 AND m.date < ?3
GROUP BY 1 ORDER BY 1
)SQL";

struct ItemMonthsQuery {
  std::int64_t itemId = 0;
  std::optional<std::int64_t> months;
};

// The item's use and waste in each of the last `months` months (this one
// last) and its stock at the end of each, from the log.
CommandResult report_item_months(Call& call, const ItemMonthsQuery& in) {
  using namespace std::chrono;
  const std::int64_t months = std::clamp<std::int64_t>(in.months.value_or(12), 1, 36);
  const auto today = call.app.clock().today();
  const year_month last = year_month(today.year(), today.month());
  const year_month first = last - std::chrono::months(months - 1);
  const std::string from = month_text(first) + "-01";
  Connection& db = call.db();
  double stock = db.prepare(kItemOpening).bind_all(in.itemId, from).scalar<double>();
  auto st = db.prepare(kItemMonths);
  st.bind_all(in.itemId, from, month_text(last + std::chrono::months(1)) + "-01");
  return month_array(st, first, months, [&stock](JsonWriter& w, const Statement* row) {
    if (row) stock += row->get_double(1);
    w.number_field("used_qty", row ? row->get_double(2) : 0.0);
    w.number_field("waste_qty", row ? row->get_double(3) : 0.0);
    w.number_field("closing_qty", stock);
  });
}

}  // namespace

void register_consumption(Registry& r) {
  r.add({.name = "report_consumption",
         .args = {field("dateFrom", &ReportQuery::dateFrom), field("dateTo", &ReportQuery::dateTo),
                  field("period", &ReportQuery::period), field("groupBy", &ReportQuery::groupBy),
                  field("itemId", &ReportQuery::itemId), field("categoryId", &ReportQuery::categoryId),
                  field("sectionId", &ReportQuery::sectionId), field("analyserId", &ReportQuery::analyserId)},
         .db = DbAccess::Read,
         .run = handler(report_consumption)});
  r.add({.name = "report_lots_in_use",
         .args = {field("analyserId", &LotsInUseQuery::analyserId), field("dateFrom", &LotsInUseQuery::dateFrom),
                  field("dateTo", &LotsInUseQuery::dateTo)},
         .db = DbAccess::Read,
         .run = handler(report_lots_in_use)});
  r.add({.name = "report_item_months",
         .args = {field("itemId", &ItemMonthsQuery::itemId), field("months", &ItemMonthsQuery::months)},
         .db = DbAccess::Read,
         .run = handler(report_item_months)});
  r.add({.name = "report_expiring_by_month",
         .args = {field("months", &MonthsQuery::months)},
         .db = DbAccess::Read,
         .run = handler(report_expiring_by_month)});
}

}  // namespace qalvex
