// How the lot life cycle reaches the rest of the stock: the audit rows of its
// commands, the expiry figures by effective expiry, the lots awaiting a
// decision, the stock held back from use, and where a stocktake puts found stock.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

class LotAlertsTest : public StockTest {
 protected:
  std::int64_t make_lot_item(const std::string& code, bool requires_acceptance,
                             std::optional<std::int64_t> stability_days = std::nullopt, double min_stock = 0) {
    Json input = {{"code", code}, {"name", "صنف " + code}, {"unit", "عبوة"}, {"min_stock", min_stock},
                  {"requires_acceptance", requires_acceptance}};
    input["stability_days"] = stability_days ? Json(*stability_days) : Json();
    return ok("create_item", {{"input", input}})["id"].get<std::int64_t>();
  }
  Json decide(std::int64_t batch, const std::string& decision, const std::string& date = "2026-03-05") {
    return ok("decide_lot_acceptance", {{"input", {{"batch_id", batch}, {"decision", decision}, {"date", date}}}});
  }
  Json open(std::int64_t batch, const std::string& date) {
    return ok("open_lot", {{"input", {{"batch_id", batch}, {"date", date}}}});
  }
  std::int64_t newest_decision(std::int64_t batch) {
    return ok("list_lot_acceptances", {{"batchId", batch}})[0]["id"].get<std::int64_t>();
  }
  std::int64_t last_audit_id() { return scalar_int("SELECT COALESCE(MAX(id), 0) FROM audit_log"); }

  // Rows written after `after`, oldest first, as the listing answers them.
  Json audit_after(std::int64_t after) {
    Json rows = Json::array();
    for (const Json& e : ok("list_audit", {{"actorRole", "admin"}})) {
      if (e["id"].get<std::int64_t>() > after) rows.insert(rows.begin(), e);
    }
    return rows;
  }

  // The batch ids of one list of the bell's answer, in its order.
  std::vector<std::int64_t> ids(const Json& list) {
    std::vector<std::int64_t> out;
    for (const Json& b : list) out.push_back(b["batch_id"].get<std::int64_t>());
    return out;
  }
};

// ---- audit rows of the life-cycle commands ------------------------------------

// A lot received awaiting acceptance (10 on hand), and what happened to it first.
struct AuditWorld {
  std::int64_t lot = 0;
  std::int64_t decision = 0;  // the newest decision, when one was made before the audited call
};

struct Check {
  const char* side;
  const char* pointer;
  Json expected;
};

struct LotAuditCase {
  const char* label;
  friend void PrintTo(const LotAuditCase& c, std::ostream* os) { *os << c.label; }
  const char* before_call;  // "accept", "reject" or "" : done to the lot before the audited call
  const char* command;
  Json (*args)(const AuditWorld&);
  std::vector<Check> checks;
};

class LotAudit : public LotAlertsTest, public ::testing::WithParamInterface<LotAuditCase> {};

TEST_P(LotAudit, WritesOneRowAgainstTheLotWithItsBeforeAndAfter) {
  const LotAuditCase& c = GetParam();
  const std::int64_t item = make_lot_item("AU", true, 7);
  AuditWorld w;
  w.lot = receive(item, 10, "2027-01-01", "2026-03-01", "L-AU");
  if (std::string(c.before_call) == "accept") decide(w.lot, "accepted");
  if (std::string(c.before_call) == "reject") decide(w.lot, "rejected");
  if (*c.before_call) w.decision = newest_decision(w.lot);

  const std::int64_t last = last_audit_id();
  Result r = call(c.command, c.args(w));
  ASSERT_TRUE(r.ok) << r.error;
  const Json rows = audit_after(last);
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  const Json& e = rows[0];
  EXPECT_EQ(e["kind"], c.command);
  EXPECT_EQ(e["record_type"], "batch");
  EXPECT_EQ(e["record_id"], w.lot);
  EXPECT_EQ(e["employee_name"], "مدير");
  for (const Check& check : c.checks) {
    const Json& side = e[check.side];
    const Json::json_pointer pointer(check.pointer);
    ASSERT_TRUE(side.contains(pointer)) << check.side << check.pointer << " in " << side.dump();
    EXPECT_EQ(side.at(pointer), check.expected) << check.side << check.pointer;
  }
}

INSTANTIATE_TEST_SUITE_P(
    LotCycle, LotAudit,
    ::testing::Values(
        LotAuditCase{"accept", "", "decide_lot_acceptance",
                     [](const AuditWorld& w) -> Json {
                       return {{"input", {{"batch_id", w.lot}, {"decision", "accepted"}, {"date", "2026-03-05"}}}};
                     },
                     {{"before", "/status", "awaiting"},
                      {"after", "/status", "released"},
                      {"before", "/acceptances", Json::array()},
                      {"after", "/acceptances/0/decision", "accepted"},
                      {"after", "/acceptances/0/decided_on", "2026-03-05"},
                      {"after", "/quantity", 10.0}}},
        LotAuditCase{"reject", "", "decide_lot_acceptance",
                     [](const AuditWorld& w) -> Json {
                       return {{"input",
                                {{"batch_id", w.lot}, {"decision", "rejected"}, {"date", "2026-03-06"}, {"notes", "عكر"}}}};
                     },
                     {{"before", "/quantity", 10.0},
                      {"after", "/quantity", 0.0},
                      {"after", "/status", "rejected"},
                      {"after", "/acceptances/0/notes", "عكر"}}},
        LotAuditCase{"withdraw_rejection", "reject", "withdraw_lot_acceptance",
                     [](const AuditWorld& w) -> Json { return {{"id", w.decision}, {"actorRole", "admin"}}; },
                     {{"before", "/status", "rejected"},
                      {"after", "/status", "awaiting"},
                      {"before", "/quantity", 0.0},
                      {"after", "/quantity", 10.0},
                      {"before", "/acceptances/0/withdrawn_at", nullptr},
                      {"after", "/acceptances/0/withdrawn_at", "2026-03-10"}}},
        LotAuditCase{"open", "accept", "open_lot",
                     [](const AuditWorld& w) -> Json {
                       return {{"input", {{"batch_id", w.lot}, {"date", "2026-03-08"}}}};
                     },
                     {{"before", "/opened_at", nullptr},
                      {"after", "/opened_at", "2026-03-08"},
                      {"after", "/opened_by", "مدير"},
                      {"after", "/status", "released"}}}));

TEST_F(LotAlertsTest, ARefusedLifeCycleCallWritesNoAuditRow) {
  const std::int64_t item = make_lot_item("RF", true);
  const std::int64_t lot = receive(item, 4, "2027-01-01", "2026-03-01");
  const std::int64_t last = last_audit_id();
  EXPECT_EQ(fail("open_lot", {{"input", {{"batch_id", lot}, {"date", "2026-03-08"}}}}),
            "لا يمكن فتح تشغيلة بانتظار القبول");
  decide(lot, "accepted");
  const std::int64_t after_decision = last_audit_id();
  EXPECT_EQ(after_decision, last + 1);
  EXPECT_EQ(fail("decide_lot_acceptance",
                 {{"input", {{"batch_id", lot}, {"decision", "accepted"}, {"date", "2026-03-05"}}}}),
            "لا يمكن تسجيل قرار إلا لتشغيلة بانتظار القبول");
  EXPECT_EQ(last_audit_id(), after_decision);
}

// ---- expiry figures by effective expiry -------------------------------------------

// One lot of an item kept `stability` days once opened, seen on 2026-03-10
// with the default 60-day window (horizon 2026-05-09).
struct EffectiveCase {
  const char* label;
  friend void PrintTo(const EffectiveCase& c, std::ostream* os) { *os << c.label; }
  const char* printed;  // "" : none
  std::optional<std::int64_t> stability;
  const char* opened;  // "" : never opened
  const char* list;    // "expiring", "expired" or "" : in no expiry list
  Json effective;
  Json source;
};

class EffectiveExpiry : public LotAlertsTest, public ::testing::WithParamInterface<EffectiveCase> {};

TEST_P(EffectiveExpiry, ListsCountsAndTheBellFollowIt) {
  const EffectiveCase& c = GetParam();
  const std::int64_t item = make_lot_item("EF", false, c.stability);
  const std::int64_t lot = receive(item, 3, c.printed, "2026-01-01", "L-EF");
  if (*c.opened) open(lot, c.opened);

  const Json bell = ok("get_notifications");
  const Json stats = ok("get_dashboard_stats");
  const Json near = ok("list_expiring_batches");
  const Json expired = ok("list_expired_batches");
  const std::string list = c.list;
  EXPECT_EQ(near.size(), list == "expiring" ? 1u : 0u);
  EXPECT_EQ(expired.size(), list == "expired" ? 1u : 0u);
  EXPECT_EQ(stats["near_expiry_count"], near.size());
  EXPECT_EQ(stats["expired_count"], expired.size());
  EXPECT_EQ(bell["expiring"], near);
  EXPECT_EQ(bell["expired"], expired);
  EXPECT_DOUBLE_EQ(stats["expired_stock_value"].get<double>(), list == "expired" ? 3 * 2.5 : 0.0);
  const Json summary = ok("get_item", {{"id", item}});
  EXPECT_DOUBLE_EQ(summary["expired_qty"].get<double>(), list == "expired" ? 3.0 : 0.0);
  EXPECT_EQ(summary["stock_status"], list == "expired" ? "out" : "ok");
  if (!list.empty()) {
    const Json& row = (list == "expiring" ? near : expired)[0];
    EXPECT_EQ(row["batch_id"], lot);
    EXPECT_EQ(row["expiry_date"], *c.printed ? Json(c.printed) : Json());
    EXPECT_EQ(row["effective_expiry"], c.effective);
    EXPECT_EQ(row["effective_expiry_source"], c.source);
    EXPECT_EQ(summary["nearest_expiry"], c.effective);
  }
  // The lot's own record says the same.
  const Json record = ok("list_item_batches", {{"itemId", item}})[0];
  EXPECT_EQ(record["effective_expiry"], c.effective);
  EXPECT_EQ(record["effective_expiry_source"], c.source);
}

INSTANTIATE_TEST_SUITE_P(
    LotCycle, EffectiveExpiry,
    ::testing::Values(
        EffectiveCase{"unopened_in_window_is_printed", "2026-04-01", 5, "", "expiring", "2026-04-01", "printed"},
        EffectiveCase{"unopened_beyond_window", "2026-12-31", 5, "", "", "2026-12-31", "printed"},
        EffectiveCase{"opened_brings_a_far_lot_into_the_window", "2026-12-31", 5, "2026-03-08", "expiring",
                      "2026-03-13", "in_use"},
        EffectiveCase{"opened_and_past_its_in_use_date_is_expired", "2026-12-31", 5, "2026-03-01", "expired",
                      "2026-03-06", "in_use"},
        EffectiveCase{"in_use_later_than_printed_keeps_printed", "2026-03-20", 30, "2026-03-08", "expiring",
                      "2026-03-20", "printed"},
        EffectiveCase{"undated_lot_opened_gets_an_in_use_date", "", 5, "2026-03-09", "expiring", "2026-03-14",
                      "in_use"},
        EffectiveCase{"undated_unopened_is_in_no_list", "", 5, "", "", nullptr, nullptr},
        EffectiveCase{"opened_without_stability_days_keeps_printed", "2026-12-31", std::nullopt, "2026-03-01", "",
                      "2026-12-31", "printed"}));

TEST_F(LotAlertsTest, OpenedLotsAreListedByInUseExpiryWithBothDates) {
  const std::int64_t week = make_lot_item("WK", false, 7);
  const std::int64_t month = make_lot_item("MN", false, 30);
  const std::int64_t none = make_lot_item("NO", false);
  const std::int64_t late = receive(month, 2, "2027-01-01", "2026-01-01", "L-M");
  const std::int64_t soon = receive(week, 2, "2026-03-12", "2026-01-01", "L-W");
  const std::int64_t unopened = receive(week, 2, "2027-01-01", "2026-01-01");
  const std::int64_t no_days = receive(none, 2, "2027-01-01", "2026-01-01");
  const std::int64_t emptied = receive(week, 1, "2027-01-01", "2026-01-01");
  open(late, "2026-03-01");  // in use to 2026-03-31
  open(soon, "2026-03-09");  // in use to 2026-03-16, printed 2026-03-12 comes first
  open(no_days, "2026-03-01");
  open(emptied, "2026-03-02");
  ASSERT_TRUE(issue(week, 1, emptied).ok);
  (void)unopened;

  const Json opened = ok("get_notifications")["opened"];
  EXPECT_EQ(ids(opened), (std::vector<std::int64_t>{soon, late}));
  EXPECT_EQ(opened[0]["opened_at"], "2026-03-09");
  EXPECT_EQ(opened[0]["in_use_expiry"], "2026-03-16");
  EXPECT_EQ(opened[0]["expiry_date"], "2026-03-12");
  EXPECT_EQ(opened[0]["effective_expiry"], "2026-03-12");
  EXPECT_EQ(opened[0]["effective_expiry_source"], "printed");
  EXPECT_EQ(opened[1]["in_use_expiry"], "2026-03-31");
  EXPECT_EQ(opened[1]["effective_expiry_source"], "in_use");
  EXPECT_EQ(opened[1]["item_code"], "MN");
  EXPECT_EQ(opened[1]["lot_number"], "L-M");
  EXPECT_EQ(opened[1]["quantity"], 2.0);
}

// ---- lots awaiting acceptance ---------------------------------------------------

TEST_F(LotAlertsTest, AwaitingLotsAreListedCountedAndHeldBackUntilADecision) {
  const std::int64_t item = make_lot_item("AW", true, std::nullopt, 1);
  const std::int64_t plain = make_lot_item("PL", false);
  const std::int64_t second = receive(item, 4, "2027-02-01", "2026-03-02", "L-2");
  const std::int64_t first = receive(item, 5, "", "2026-02-01", "L-1");
  receive(plain, 6, "2027-01-01", "2026-02-01");

  Json bell = ok("get_notifications");
  EXPECT_EQ(ids(bell["awaiting_acceptance"]), (std::vector<std::int64_t>{first, second}));
  const Json& row = bell["awaiting_acceptance"][0];
  EXPECT_EQ(row["item_id"], item);
  EXPECT_EQ(row["item_name"], "صنف AW");
  EXPECT_EQ(row["lot_number"], "L-1");
  EXPECT_EQ(row["expiry_date"], nullptr);
  EXPECT_EQ(row["received_date"], "2026-02-01");
  EXPECT_EQ(row["quantity"], 5.0);
  EXPECT_EQ(ok("get_dashboard_stats")["awaiting_acceptance_count"], 2);
  // Nine on the shelf, none usable: the item is out of stock.
  Json summary = ok("get_item", {{"id", item}});
  EXPECT_EQ(summary["total_qty"], 9.0);
  EXPECT_EQ(summary["stock_status"], "out");
  ASSERT_EQ(bell["low_stock"].size(), 1u);
  EXPECT_EQ(bell["low_stock"][0]["item_id"], item);
  EXPECT_EQ(bell["low_stock"][0]["held_qty"], 9.0);
  EXPECT_EQ(ok("get_dashboard_stats")["out_of_stock_count"], 1);

  decide(first, "accepted");
  decide(second, "rejected");
  bell = ok("get_notifications");
  EXPECT_TRUE(bell["awaiting_acceptance"].empty());
  EXPECT_TRUE(bell["low_stock"].empty());
  EXPECT_EQ(ok("get_dashboard_stats")["awaiting_acceptance_count"], 0);
  summary = ok("get_item", {{"id", item}});
  EXPECT_EQ(summary["total_qty"], 5.0);
  EXPECT_EQ(summary["stock_status"], "ok");

  // A withdrawn acceptance puts the lot back in the list.
  ASSERT_TRUE(call("withdraw_lot_acceptance", {{"id", newest_decision(first)}, {"actorRole", "admin"}}).ok);
  EXPECT_EQ(ids(ok("get_notifications")["awaiting_acceptance"]), (std::vector<std::int64_t>{first}));
}

// ---- stocktake surplus ----------------------------------------------------------------

struct SurplusCase {
  const char* label;
  friend void PrintTo(const SurplusCase& c, std::ostream* os) { *os << c.label; }
  bool accept_old;     // the older lot is accepted (else it stays awaiting)
  bool reject_newest;  // the newest lot is rejected (else it stays awaiting)
  const char* lands_on;  // "old", or "found_lot": applying asks for the lot and the new one awaits acceptance
};

class StocktakeSurplus : public LotAlertsTest, public ::testing::WithParamInterface<SurplusCase> {};

TEST_P(StocktakeSurplus, NeverLandsOnALotAwaitingOrRejected) {
  const SurplusCase& c = GetParam();
  const std::int64_t item = make_lot_item("ST", true);
  const std::int64_t old_lot = receive(item, 3, "2027-01-01", "2026-01-01", "OLD");
  const std::int64_t newest = receive(item, 2, "2027-06-01", "2026-03-01", "NEW");
  if (c.accept_old) decide(old_lot, "accepted");
  if (c.reject_newest) decide(newest, "rejected");
  const double old_qty = batch_qty(old_lot);
  const double new_qty = batch_qty(newest);
  const std::int64_t lots = count_rows("batches");

  const Json st = ok("create_stocktake", {{"date", "2026-03-10"}});
  const double system = st["lines"][0]["system_qty"].get<double>();
  ok("update_stocktake_line", {{"input", {{"line_id", st["lines"][0]["id"]}, {"counted_qty", system + 4}}}});
  const bool found = std::string(c.lands_on) == "found_lot";
  if (found) {
    const Result refused = call("apply_stocktake", {{"id", st["id"]}, {"actorRole", "admin"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("أدخلها كتشغيلة في بند الجرد"), std::string::npos) << refused.error;
    EXPECT_EQ(count_rows("batches"), lots);
    // Counted lot by lot: what the sheet listed as it stood, and the found lot.
    ok("add_stocktake_lot", {{"input", {{"line_id", st["lines"][0]["id"]}, {"lot_number", "FOUND"},
                                        {"expiry_date", "2027-09-30"}, {"counted_qty", 4}}}});
  }
  ASSERT_TRUE(call("apply_stocktake", {{"id", st["id"]}, {"actorRole", "admin"}}).ok);

  EXPECT_DOUBLE_EQ(batch_qty(newest), new_qty);
  if (!found) {
    EXPECT_DOUBLE_EQ(batch_qty(old_lot), old_qty + 4);
    EXPECT_EQ(count_rows("batches"), lots);
  } else {
    EXPECT_DOUBLE_EQ(batch_qty(old_lot), old_qty);
    EXPECT_EQ(all_rows("SELECT lot_number, expiry_date, quantity, status FROM batches WHERE id > " +
                       std::to_string(newest)),
              "FOUND|2027-09-30|4.0|awaiting|\n");
  }
  EXPECT_EQ(ok("check_ledger", {{"actorRole", "admin"}})["problems"], Json::array());
}

INSTANTIATE_TEST_SUITE_P(LotCycle, StocktakeSurplus,
                         ::testing::Values(SurplusCase{"older_released_newest_awaiting", true, false, "old"},
                                           SurplusCase{"older_released_newest_rejected", true, true, "old"},
                                           SurplusCase{"none_released", false, false, "found_lot"},
                                           SurplusCase{"older_awaiting_newest_rejected", false, true, "found_lot"}));

// ---- the one adjust-movement writer ------------------------------------------------

// Each of the three corrections books its change through the same writer: the
// lot equals the sum of its movements and each movement carries its own reason.
TEST_F(LotAlertsTest, EveryCorrectionIsOneAdjustMovementOfTheExactChange) {
  const std::int64_t item = make_lot_item("AD", true);
  const std::int64_t lot = receive(item, 7.25, "2027-01-01", "2026-01-01");
  decide(lot, "rejected");
  ASSERT_TRUE(call("withdraw_lot_acceptance", {{"id", newest_decision(lot)}, {"actorRole", "admin"}}).ok);
  decide(lot, "accepted");
  ASSERT_TRUE(adjust(item, lot, 6.5).ok);
  EXPECT_EQ(all_rows("SELECT type, quantity, reason, date, created_by FROM movements WHERE type = 'adjust' ORDER BY id"),
            "adjust|-7.25|رفض تشغيلة عند الفحص|2026-03-05|مدير|\n"
            "adjust|7.25|إلغاء رفض تشغيلة|2026-03-10|مدير|\n"
            "adjust|-0.75|تسوية جرد|2026-03-10|مدير|\n");
  EXPECT_DOUBLE_EQ(batch_qty(lot), 6.5);
  EXPECT_EQ(ok("check_ledger", {{"actorRole", "admin"}})["problems"], Json::array());
}

}  // namespace
}  // namespace qalvex::testing
