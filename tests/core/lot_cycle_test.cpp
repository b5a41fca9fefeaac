// A lot's life cycle: acceptance before use, rejection and its withdrawal
// through the movement log, opening and the in-use expiry, and how issuing
// treats each state.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

constexpr const char* kAwaitingRefusal = "هذه التشغيلة بانتظار القبول ولا يمكن صرفها";
constexpr const char* kRejectedRefusal = "هذه التشغيلة مرفوضة ولا يمكن صرفها";
constexpr const char* kRejectionReason = "رفض تشغيلة عند الفحص";
constexpr const char* kGiveBackReason = "إلغاء رفض تشغيلة";
constexpr const char* kStabilityRefusal = "مدة الصلاحية بعد الفتح يجب أن تكون يومًا واحدًا على الأقل";

class LotCycleTest : public StockTest {
 protected:
  // An item whose lots await acceptance, or with stability days, or both.
  std::int64_t make_lot_item(const std::string& code, bool requires_acceptance,
                             std::optional<std::int64_t> stability_days = std::nullopt) {
    Json input = {{"code", code}, {"name", "صنف " + code}, {"unit", "عبوة"}, {"min_stock", 0},
                  {"requires_acceptance", requires_acceptance}};
    input["stability_days"] = stability_days ? Json(*stability_days) : Json();
    return ok("create_item", {{"input", input}})["id"].get<std::int64_t>();
  }

  Result decide(std::int64_t batch, const std::string& decision, const std::string& date = "2026-03-05",
                std::optional<std::int64_t> compared = std::nullopt) {
    Json input = {{"batch_id", batch}, {"decision", decision}, {"date", date}};
    if (compared) input["compared_batch_id"] = *compared;
    return call("decide_lot_acceptance", {{"input", input}});
  }
  Result withdraw(std::int64_t acceptance) {
    return call("withdraw_lot_acceptance", {{"id", acceptance}, {"actorRole", "admin"}});
  }
  Result open(std::int64_t batch, const std::string& date) {
    return call("open_lot", {{"input", {{"batch_id", batch}, {"date", date}}}});
  }
  Json decisions(std::int64_t batch) { return ok("list_lot_acceptances", {{"batchId", batch}}); }
  std::int64_t newest_decision(std::int64_t batch) { return decisions(batch)[0]["id"].get<std::int64_t>(); }

  // The lot's Batch record as the item's listing gives it.
  Json record_of(std::int64_t item, std::int64_t batch) {
    for (const Json& b : ok("list_item_batches", {{"itemId", item}})) {
      if (b["id"] == batch) return b;
    }
    ADD_FAILURE() << "no lot " << batch;
    return Json();
  }

  // The lot's quantity is the sum of its movements, and the ledger check agrees.
  void expect_ledger_clean(std::int64_t batch) {
    EXPECT_DOUBLE_EQ(batch_qty(batch),
                     scalar_double("SELECT TOTAL(quantity) FROM movements WHERE batch_id = " + std::to_string(batch)));
    Json check = ok("check_ledger", {{"actorRole", "admin"}});
    EXPECT_EQ(check["problems"], Json::array()) << check.dump();
  }

  // The lot's last movement written, as the movement log lists it.
  Json newest_movement(std::int64_t batch) {
    const std::string lot = std::to_string(batch);
    const std::int64_t id = scalar_int("SELECT MAX(id) FROM movements WHERE batch_id = " + lot);
    for (const Json& m : ok("list_movements", {{"itemId", scalar_int("SELECT item_id FROM batches WHERE id = " + lot)}})) {
      if (m["id"] == id) return m;
    }
    ADD_FAILURE() << "no movement of lot " << batch;
    return Json();
  }
};

// ---- the item's fields ------------------------------------------------------

struct ItemFieldCase {
  const char* label;
  friend void PrintTo(const ItemFieldCase& c, std::ostream* os) { *os << c.label; }
  Json created;                 // fields added to the creation's input
  std::optional<Json> updated;  // fields added to an update's input; nullopt: no update
  bool requires_acceptance;     // what get_item answers afterwards
  std::optional<std::int64_t> stability_days;
  const char* message;          // the refusal of the last call, or nullptr
};
class ItemLotFields : public LotCycleTest, public ::testing::WithParamInterface<ItemFieldCase> {};
TEST_P(ItemLotFields, CreateAndUpdate) {
  const ItemFieldCase& c = GetParam();
  const Json base = {{"code", "F1"}, {"name", "صنف"}, {"unit", "عبوة"}, {"min_stock", 0}};
  Json input = base;
  input.update(c.created);
  Result created = call("create_item", {{"input", input}});
  if (!c.updated && c.message) {
    EXPECT_EQ(created.error, c.message);
    EXPECT_EQ(count_rows("items"), 0);
    return;
  }
  ASSERT_TRUE(created.ok) << created.error;
  const std::int64_t id = created.value["id"].get<std::int64_t>();
  if (c.updated) {
    Json change = base;
    change.update(*c.updated);
    Result updated = call("update_item", {{"id", id}, {"input", change}, {"actorRole", "admin"}});
    if (c.message) {
      EXPECT_EQ(updated.error, c.message);
    } else {
      ASSERT_TRUE(updated.ok) << updated.error;
      EXPECT_EQ(updated.value, ok("get_item", {{"id", id}}));
    }
  }
  const Json item = ok("get_item", {{"id", id}});
  EXPECT_EQ(item["requires_acceptance"], c.requires_acceptance);
  EXPECT_EQ(item["stability_days"], c.stability_days ? Json(*c.stability_days) : Json());
}
INSTANTIATE_TEST_SUITE_P(
    LotCycle, ItemLotFields,
    ::testing::Values(
        ItemFieldCase{"create_absent_is_false_and_none", Json::object(), std::nullopt, false, std::nullopt, nullptr},
        ItemFieldCase{"create_null_is_false_and_none", {{"requires_acceptance", nullptr}, {"stability_days", nullptr}},
                      std::nullopt, false, std::nullopt, nullptr},
        ItemFieldCase{"create_given", {{"requires_acceptance", true}, {"stability_days", 28}}, std::nullopt, true, 28,
                      nullptr},
        ItemFieldCase{"create_one_day", {{"stability_days", 1}}, std::nullopt, false, 1, nullptr},
        ItemFieldCase{"create_zero_days_refused", {{"stability_days", 0}}, std::nullopt, false, std::nullopt,
                      kStabilityRefusal},
        ItemFieldCase{"create_negative_days_refused", {{"requires_acceptance", true}, {"stability_days", -3}},
                      std::nullopt, false, std::nullopt, kStabilityRefusal},
        ItemFieldCase{"update_absent_keeps_both", {{"requires_acceptance", true}, {"stability_days", 28}},
                      Json::object(), true, 28, nullptr},
        ItemFieldCase{"update_null_days_clears_them_keeps_acceptance",
                      {{"requires_acceptance", true}, {"stability_days", 28}}, Json{{"stability_days", nullptr}}, true,
                      std::nullopt, nullptr},
        ItemFieldCase{"update_given_replaces", {{"requires_acceptance", true}, {"stability_days", 28}},
                      Json{{"requires_acceptance", false}, {"stability_days", 7}}, false, 7, nullptr},
        ItemFieldCase{"update_sets_on_plain_item", Json::object(), Json{{"requires_acceptance", true}}, true,
                      std::nullopt, nullptr},
        ItemFieldCase{"update_zero_days_refused_and_unchanged", {{"requires_acceptance", true}, {"stability_days", 28}},
                      Json{{"requires_acceptance", false}, {"stability_days", 0}}, true, 28, kStabilityRefusal}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(LotCycleTest, ItemFieldsOfTheWrongTypeAreRefusedByTheDecoder) {
  const Json input = {{"code", "T1"}, {"name", "صنف"}, {"unit", "عبوة"}, {"min_stock", 0}, {"stability_days", "7"}};
  EXPECT_EQ(fail("create_item", {{"input", input}}),
            "invalid args `input` for command `create_item`: invalid type: string \"7\", expected i64");
}

// ---- an awaiting lot --------------------------------------------------------

TEST_F(LotCycleTest, ReceiptOfAnItemThatRequiresAcceptanceAwaits) {
  const auto plain = make_item("P1");
  const auto checked = make_lot_item("C1", true);
  EXPECT_EQ(ok("receive_stock", {{"input", receive_input(plain, 1, "2027-01-01")}})["status"], "released");
  const Json b = ok("receive_stock", {{"input", receive_input(checked, 1, "2027-01-01")}});
  EXPECT_EQ(b["status"], "awaiting");
  EXPECT_TRUE(b["opened_at"].is_null());
  EXPECT_TRUE(b["opened_by"].is_null());
  EXPECT_TRUE(b["in_use_expiry"].is_null());
  EXPECT_EQ(b["effective_expiry"], "2027-01-01");
  EXPECT_EQ(b["effective_expiry_source"], "printed");
}

// Lot A (expires 2026-06-01, 4) awaits while B (2026-09-01, 6) is accepted: A is
// skipped, refused when chosen, and still counted wherever stock is counted;
// once accepted it is issued in its turn.
TEST_F(LotCycleTest, AwaitingLotIsCountedButNotIssuedUntilAccepted) {
  const auto item = make_lot_item("AW", true);
  const auto a = receive(item, 4, "2026-06-01");
  const auto b = receive(item, 6, "2026-09-01");
  ASSERT_TRUE(decide(b, "accepted").ok);

  auto first = issue(item, 1);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_EQ(first.value.size(), 1u);
  EXPECT_EQ(first.value[0]["batch_id"], b);

  const std::string before = stock_counts();
  EXPECT_EQ(issue(item, 6).error,
            "الكمية المتاحة في المخزون 5.00 عبوة فقط لهذا الصنف؛ ولا يُصرف منه 4.00 عبوة بانتظار القبول أو مرفوضة");
  EXPECT_EQ(issue(item, 1, a).error, kAwaitingRefusal);
  EXPECT_EQ(stock_counts(), before);

  const Json summary = ok("get_item", {{"id", item}});
  EXPECT_EQ(summary["total_qty"], 9.0);
  EXPECT_EQ(summary["batch_count"], 2);
  const Json value = ok("report_stock_value");
  ASSERT_EQ(value["items"].size(), 1u);
  EXPECT_EQ(value["items"][0]["total_qty"], 9.0);
  EXPECT_DOUBLE_EQ(value["total_value"].get<double>(), 9 * 2.5);
  const Json count = ok("create_stocktake", {{"date", "2026-03-10"}, {"notes", nullptr}});
  ASSERT_EQ(count["lines"].size(), 1u);
  EXPECT_EQ(count["lines"][0]["system_qty"], 9.0);

  ASSERT_TRUE(decide(a, "accepted").ok);
  auto turn = issue(item, 2);
  ASSERT_TRUE(turn.ok) << turn.error;
  ASSERT_EQ(turn.value.size(), 1u);
  EXPECT_EQ(turn.value[0]["batch_id"], a);
  EXPECT_DOUBLE_EQ(batch_qty(a), 2);
  expect_ledger_clean(a);
}

TEST_F(LotCycleTest, AcceptanceRecordsTheDecisionAndTheSignedInEmployee) {
  const auto item = make_lot_item("AC", true);
  const auto older = receive(item, 3, "2026-05-01", "2025-12-01");
  const auto lot = receive(item, 5, "2026-08-01", "2026-03-01", "N-7");
  ASSERT_TRUE(decide(older, "accepted").ok);
  const std::string employee = add_employee("فني");
  Json input = {{"batch_id", lot}, {"decision", "accepted"}, {"date", "2026-03-02"}, {"compared_batch_id", older},
                {"notes", "مطابقة للتشغيلة السابقة"}};
  Result r = call_as(employee, "decide_lot_acceptance", {{"input", input}});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, record_of(item, lot));
  EXPECT_EQ(r.value["status"], "released");
  EXPECT_EQ(r.value["quantity"], 5.0);

  const Json rows = decisions(lot);
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = rows[0].begin(); it != rows[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "batch_id", "decision", "decided_on", "employee_id",
                                            "employee_name", "compared_batch_id", "notes", "withdrawn_at",
                                            "withdrawn_by", "created_at", "movement_id"}));
  EXPECT_EQ(rows[0]["batch_id"], lot);
  EXPECT_EQ(rows[0]["decision"], "accepted");
  EXPECT_EQ(rows[0]["decided_on"], "2026-03-02");
  EXPECT_EQ(rows[0]["employee_id"], scalar_int("SELECT id FROM employees WHERE name = 'فني'"));
  EXPECT_EQ(rows[0]["employee_name"], "فني");
  EXPECT_EQ(rows[0]["compared_batch_id"], older);
  EXPECT_EQ(rows[0]["notes"], "مطابقة للتشغيلة السابقة");
  EXPECT_TRUE(rows[0]["withdrawn_at"].is_null());
  EXPECT_TRUE(rows[0]["withdrawn_by"].is_null());
  EXPECT_TRUE(rows[0]["movement_id"].is_null());
  EXPECT_EQ(count_rows("movements"), 2);  // the two receipts only
}

struct DecisionRefusal {
  const char* label;
  friend void PrintTo(const DecisionRefusal& c, std::ostream* os) { *os << c.label; }
  const char* decision;
  const char* date;
  int lot;       // 0: the awaiting lot; 1: a released lot; -1: an unknown lot
  int compared;  // -1: none; 0: the lot itself; 1: a lot of the same item; 2: of another item; 3: unknown
  const char* message;
};
class DecisionRefusals : public LotCycleTest, public ::testing::WithParamInterface<DecisionRefusal> {};
TEST_P(DecisionRefusals, ChangeNothing) {
  const DecisionRefusal& c = GetParam();
  const auto item = make_lot_item("DR", true);
  const auto other_item = make_item("DO");
  const auto awaiting = receive(item, 4, "2026-06-01", "2026-03-01");
  const auto released = receive(item, 2, "2026-07-01", "2026-01-01");
  ASSERT_TRUE(decide(released, "accepted").ok);
  const auto foreign = receive(other_item, 1);
  const std::int64_t lots[] = {awaiting, released};
  const std::int64_t batch = c.lot < 0 ? 999 : lots[c.lot];
  std::optional<std::int64_t> compared;
  if (c.compared == 0) compared = batch;
  if (c.compared == 1) compared = released;
  if (c.compared == 2) compared = foreign;
  if (c.compared == 3) compared = 998;
  const std::string before = stock_counts() + all_rows("SELECT * FROM lot_acceptances") +
                             all_rows("SELECT id, status, quantity FROM batches");
  EXPECT_EQ(decide(batch, c.decision, c.date, compared).error, c.message);
  EXPECT_EQ(stock_counts() + all_rows("SELECT * FROM lot_acceptances") +
                all_rows("SELECT id, status, quantity FROM batches"),
            before);
}
INSTANTIATE_TEST_SUITE_P(
    LotCycle, DecisionRefusals,
    ::testing::Values(
        DecisionRefusal{"unknown_decision", "approved", "2026-03-05", 0, -1, "القرار يجب أن يكون قبول التشغيلة أو رفضها"},
        DecisionRefusal{"bad_date", "accepted", "05/03/2026", 0, -1, "التاريخ غير صحيح، استخدم الصيغة YYYY-MM-DD"},
        DecisionRefusal{"before_receipt", "rejected", "2026-02-28", 0, -1,
                        "تاريخ القرار لا يمكن أن يسبق تاريخ استلام التشغيلة"},
        DecisionRefusal{"released_lot", "rejected", "2026-03-05", 1, -1, "لا يمكن تسجيل قرار إلا لتشغيلة بانتظار القبول"},
        DecisionRefusal{"unknown_lot", "accepted", "2026-03-05", -1, -1, "Query returned no rows"},
        DecisionRefusal{"compared_with_itself", "accepted", "2026-03-05", 0, 0, "لا يمكن مقارنة التشغيلة بنفسها"},
        DecisionRefusal{"compared_of_another_item", "rejected", "2026-03-05", 0, 2,
                        "التشغيلة المقارن بها لا تخص نفس الصنف"},
        DecisionRefusal{"compared_unknown", "accepted", "2026-03-05", 0, 3, "التشغيلة المقارن بها غير موجودة"}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- rejection and its withdrawal ----------------------------------------------

TEST_F(LotCycleTest, RejectionTakesTheLotOutOfStockThroughTheLog) {
  const auto item = make_lot_item("RJ", true, 10);
  const auto lot = receive(item, 4, "2026-06-01", "2026-03-01", "R-1");
  ASSERT_TRUE(adjust(item, lot, 3.25).ok);  // a count found less before the decision
  Result r = decide(lot, "rejected");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value["status"], "rejected");
  EXPECT_EQ(r.value["quantity"], 0.0);
  EXPECT_EQ(r.value["initial_quantity"], 4.0);

  const Json m = newest_movement(lot);
  EXPECT_EQ(m["batch_id"], lot);
  EXPECT_EQ(m["type"], "adjust");
  EXPECT_EQ(m["quantity"], -3.25);
  EXPECT_EQ(m["reason"], kRejectionReason);
  EXPECT_EQ(m["date"], "2026-03-05");
  EXPECT_EQ(m["created_by"], "مدير");
  EXPECT_EQ(decisions(lot)[0]["movement_id"], m["id"]);
  expect_ledger_clean(lot);

  EXPECT_EQ(ok("get_item", {{"id", item}})["total_qty"], 0.0);
  EXPECT_EQ(issue(item, 1, lot).error, kRejectedRefusal);
  EXPECT_EQ(issue(item, 1).error, "الكمية المتاحة في المخزون 0.00 عبوة فقط لهذا الصنف");
  EXPECT_EQ(open(lot, "2026-03-10").error, "لا يمكن فتح تشغيلة مرفوضة");
  EXPECT_EQ(decide(lot, "accepted").error, "لا يمكن تسجيل قرار إلا لتشغيلة بانتظار القبول");
}

TEST_F(LotCycleTest, RejectionOfAnEmptyLotWritesNoMovement) {
  const auto item = make_lot_item("RE", true);
  const auto lot = receive(item, 2, "2026-06-01");
  ASSERT_TRUE(adjust(item, lot, 0).ok);
  const std::int64_t movements = count_rows("movements");
  ASSERT_TRUE(decide(lot, "rejected").ok);
  EXPECT_EQ(count_rows("movements"), movements);
  EXPECT_TRUE(decisions(lot)[0]["movement_id"].is_null());
  ASSERT_TRUE(withdraw(newest_decision(lot)).ok);
  EXPECT_EQ(count_rows("movements"), movements);
  EXPECT_EQ(batch_qty(lot), 0.0);
  expect_ledger_clean(lot);
}

// Reject, withdraw, accept: the history keeps both decisions, newest first, and
// the rejected quantity came back through one movement dated on the clock.
TEST_F(LotCycleTest, WithdrawnRejectionGivesTheQuantityBack) {
  const auto item = make_lot_item("WR", true);
  const auto lot = receive(item, 4, "2026-06-01", "2026-03-01");
  ASSERT_TRUE(decide(lot, "rejected").ok);
  const std::int64_t rejection = newest_decision(lot);

  Result back = withdraw(rejection);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.value["status"], "awaiting");
  EXPECT_EQ(back.value["quantity"], 4.0);
  const Json m = newest_movement(lot);
  EXPECT_EQ(m["type"], "adjust");
  EXPECT_EQ(m["quantity"], 4.0);
  EXPECT_EQ(m["reason"], kGiveBackReason);
  EXPECT_EQ(m["date"], "2026-03-10");
  EXPECT_EQ(m["created_by"], "مدير");
  expect_ledger_clean(lot);
  EXPECT_EQ(withdraw(rejection).error, "هذا القرار ملغى بالفعل");

  ASSERT_TRUE(decide(lot, "accepted", "2026-03-08").ok);
  const Json rows = decisions(lot);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["decision"], "accepted");
  EXPECT_TRUE(rows[0]["withdrawn_at"].is_null());
  EXPECT_EQ(rows[1]["id"], rejection);
  EXPECT_EQ(rows[1]["decision"], "rejected");
  EXPECT_EQ(rows[1]["withdrawn_at"], "2026-03-10");
  EXPECT_EQ(rows[1]["withdrawn_by"], "مدير");
  EXPECT_EQ(withdraw(rejection).error, "لا يمكن إلغاء إلا أحدث قرار لهذه التشغيلة");
  EXPECT_EQ(record_of(item, lot)["status"], "released");

  // Withdrawing an acceptance moves no stock; the lot awaits again.
  const std::int64_t movements = count_rows("movements");
  Result again = withdraw(rows[0]["id"].get<std::int64_t>());
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(again.value["status"], "awaiting");
  EXPECT_EQ(count_rows("movements"), movements);
  EXPECT_EQ(issue(item, 1, lot).error, kAwaitingRefusal);
  EXPECT_EQ(decisions(lot).size(), 2u);
}

TEST_F(LotCycleTest, OnlyAnAdministratorWithdraws) {
  const auto item = make_lot_item("WA", true);
  const auto lot = receive(item, 4, "2026-06-01");
  ASSERT_TRUE(decide(lot, "rejected").ok);
  const std::int64_t rejection = newest_decision(lot);
  const std::string employee = add_employee("فني");
  EXPECT_EQ(call_as(employee, "withdraw_lot_acceptance", {{"id", rejection}, {"actorRole", "admin"}}).error,
            "هذا الإجراء يتطلب صلاحية مدير");
  EXPECT_EQ(fail("withdraw_lot_acceptance", {{"id", rejection}}), "هذا الإجراء يتطلب صلاحية مدير");
  EXPECT_EQ(withdraw(999).error, "Query returned no rows");
  EXPECT_TRUE(decisions(lot)[0]["withdrawn_at"].is_null());
  EXPECT_EQ(batch_qty(lot), 0.0);
}

// What happened to a rejected lot since decides whether its rejection can be withdrawn.
struct ChangedSince {
  const char* label;
  friend void PrintTo(const ChangedSince& c, std::ostream* os) { *os << c.label; }
  std::optional<double> adjusted_to;  // an adjustment of the rejected lot
  bool movement_deleted;              // the rejection's movement deleted from the log (first)
  const char* message;                // nullptr: withdrawn
  double quantity_after;              // the lot's quantity afterwards
};
class WithdrawalAfterChange : public LotCycleTest, public ::testing::WithParamInterface<ChangedSince> {};
TEST_P(WithdrawalAfterChange, RefusedWhenTheQuantityCannotComeBackOnce) {
  const ChangedSince& c = GetParam();
  const auto item = make_lot_item("WC", true);
  const auto lot = receive(item, 4, "2026-06-01");
  ASSERT_TRUE(decide(lot, "rejected").ok);
  if (c.movement_deleted) {
    ASSERT_TRUE(ok("delete_movement", {{"id", newest_movement(lot)["id"]}, {"actorRole", "admin"}}).is_null());
  }
  if (c.adjusted_to) ASSERT_TRUE(adjust(item, lot, *c.adjusted_to).ok);
  const std::string before = all_rows("SELECT * FROM lot_acceptances") + stock_counts();
  Result r = withdraw(newest_decision(lot));
  if (c.message) {
    EXPECT_EQ(r.error, c.message);
    EXPECT_EQ(all_rows("SELECT * FROM lot_acceptances") + stock_counts(), before);
    EXPECT_EQ(record_of(item, lot)["status"], "rejected");
  } else {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value["status"], "awaiting");
  }
  EXPECT_DOUBLE_EQ(batch_qty(lot), c.quantity_after);
  expect_ledger_clean(lot);
}
INSTANTIATE_TEST_SUITE_P(
    LotCycle, WithdrawalAfterChange,
    ::testing::Values(
        ChangedSince{"unchanged", std::nullopt, false, nullptr, 4},
        ChangedSince{"adjusted_up", 1.5, false, "لا يمكن إلغاء الرفض: تغيّر رصيد التشغيلة بعد رفضها، والتشغيلة تحتوي الآن 1.50",
                     1.5},
        ChangedSince{"movement_deleted", std::nullopt, true,
                     "لا يمكن إلغاء الرفض: تغيّر رصيد التشغيلة بعد رفضها، والتشغيلة تحتوي الآن 4.00", 4},
        // The deletion gave the quantity back and a count took it out again: nothing left to give.
        ChangedSince{"movement_deleted_then_emptied", 0.0, true, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- opening and the in-use expiry ---------------------------------------------

struct InUseCase {
  const char* label;
  friend void PrintTo(const InUseCase& c, std::ostream* os) { *os << c.label; }
  std::optional<std::int64_t> stability_days;
  const char* expiry;  // "" for none
  bool opened;         // on the clock's day, 2026-03-10
  const char* in_use;  // "" for null, likewise below
  const char* effective;
  const char* source;
};
class InUseExpiry : public LotCycleTest, public ::testing::WithParamInterface<InUseCase> {};
TEST_P(InUseExpiry, IsTheEarlierOfTheTwoDates) {
  const InUseCase& c = GetParam();
  const auto item = make_lot_item("IU", false, c.stability_days);
  const auto batch = receive(item, 3, c.expiry, "2026-02-01");
  Json b = record_of(item, batch);
  if (c.opened) {
    Result r = open(batch, clock_.today_text());
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, record_of(item, batch));
    b = r.value;
    EXPECT_EQ(b["opened_at"], "2026-03-10");
    EXPECT_EQ(b["opened_by"], "مدير");
  }
  auto text_or_null = [](const char* s) { return *s ? Json(s) : Json(); };
  EXPECT_EQ(b["in_use_expiry"], text_or_null(c.in_use));
  EXPECT_EQ(b["effective_expiry"], text_or_null(c.effective));
  EXPECT_EQ(b["effective_expiry_source"], text_or_null(c.source));
}
INSTANTIATE_TEST_SUITE_P(
    LotCycle, InUseExpiry,
    ::testing::Values(
        InUseCase{"in_use_before_printed", 21, "2026-04-01", true, "2026-03-31", "2026-03-31", "in_use"},
        InUseCase{"in_use_on_printed", 22, "2026-04-01", true, "2026-04-01", "2026-04-01", "printed"},
        InUseCase{"in_use_after_printed", 23, "2026-04-01", true, "2026-04-02", "2026-04-01", "printed"},
        InUseCase{"across_a_month_end", 30, "2027-01-01", true, "2026-04-09", "2026-04-09", "in_use"},
        InUseCase{"in_use_without_printed", 7, "", true, "2026-03-17", "2026-03-17", "in_use"},
        InUseCase{"opened_without_stability_days", std::nullopt, "2026-04-01", true, "", "2026-04-01", "printed"},
        InUseCase{"opened_without_either", std::nullopt, "", true, "", "", ""},
        InUseCase{"unopened_with_stability_days", 7, "2026-04-01", false, "", "2026-04-01", "printed"},
        InUseCase{"unopened_without_expiry", 7, "", false, "", "", ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Two lots of the same printed expiry, A received first; B opened on `opened_on`
// with five days of stability. Issued today (2026-03-10) on a slip dated 2026-03-09.
struct OpenedOrderCase {
  const char* label;
  friend void PrintTo(const OpenedOrderCase& c, std::ostream* os) { *os << c.label; }
  const char* opened_on;
  std::vector<int> issued_from;  // lots drawn from for 3 units: 0 = A, 1 = B
  const char* refusal;           // when 3 units cannot be issued
};
class OpenedLotOrder : public LotCycleTest, public ::testing::WithParamInterface<OpenedOrderCase> {};
TEST_P(OpenedLotOrder, FollowsTheEffectiveExpiry) {
  const OpenedOrderCase& c = GetParam();
  const auto item = make_lot_item("OL", false, 5);
  const std::int64_t lots[] = {receive(item, 2, "2026-12-01", "2026-01-01"),
                               receive(item, 2, "2026-12-01", "2026-02-01")};
  if (*c.opened_on) ASSERT_TRUE(open(lots[1], c.opened_on).ok);
  auto r = issue(item, 3);
  if (c.refusal) {
    EXPECT_EQ(r.error, c.refusal);
    return;
  }
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.value.size(), c.issued_from.size());
  for (std::size_t k = 0; k < c.issued_from.size(); ++k) EXPECT_EQ(r.value[k]["batch_id"], lots[c.issued_from[k]]);
  // The item's listing shows the lots in the same order.
  const Json listed = ok("list_item_batches", {{"itemId", item}});
  EXPECT_EQ(listed[0]["id"], lots[c.issued_from[0]]);
}
INSTANTIATE_TEST_SUITE_P(
    LotCycle, OpenedLotOrder,
    ::testing::Values(OpenedOrderCase{"unopened_by_received_date", "", {0, 1}, nullptr},
                      OpenedOrderCase{"opened_lot_first", "2026-03-08", {1, 0}, nullptr},
                      // Usable on its last in-use day, today; a day after it, no longer, even for
                      // a slip dated while it was.
                      OpenedOrderCase{"in_use_ends_today", "2026-03-05", {1, 0}, nullptr},
                      OpenedOrderCase{"in_use_ended_on_the_slips_day", "2026-03-04", {},
                                      "الكمية المتاحة في المخزون 2.00 عبوة فقط لهذا الصنف؛ ولا يُصرف منه 2.00 "
                                      "عبوة منتهية الصلاحية"},
                      OpenedOrderCase{"in_use_ended_before_the_issue", "2026-03-03", {},
                                      "الكمية المتاحة في المخزون 2.00 عبوة فقط لهذا الصنف؛ ولا يُصرف منه 2.00 "
                                      "عبوة منتهية الصلاحية"}),
    [](const auto& info) { return std::string(info.param.label); });

struct OpenRefusal {
  const char* label;
  friend void PrintTo(const OpenRefusal& c, std::ostream* os) { *os << c.label; }
  const char* state;  // "awaiting", "rejected", "opened", "empty", "released", "unknown"
  const char* date;
  const char* message;
};
class OpenRefusals : public LotCycleTest, public ::testing::WithParamInterface<OpenRefusal> {};
TEST_P(OpenRefusals, LeaveTheLotUnopened) {
  const OpenRefusal& c = GetParam();
  const std::string state = c.state;
  const auto item = make_lot_item("OR", true, 5);
  const auto batch = receive(item, 2, "2026-12-01", "2026-02-15");
  if (state != "awaiting") ASSERT_TRUE(decide(batch, state == "rejected" ? "rejected" : "accepted").ok);
  if (state == "opened") ASSERT_TRUE(open(batch, "2026-03-01").ok);
  if (state == "empty") ASSERT_TRUE(issue(item, 2).ok);
  const std::string before = all_rows("SELECT id, opened_at, opened_by, status, quantity FROM batches");
  EXPECT_EQ(open(state == "unknown" ? 999 : batch, c.date).error, c.message);
  EXPECT_EQ(all_rows("SELECT id, opened_at, opened_by, status, quantity FROM batches"), before);
}
INSTANTIATE_TEST_SUITE_P(
    LotCycle, OpenRefusals,
    ::testing::Values(
        OpenRefusal{"awaiting", "awaiting", "2026-03-10", "لا يمكن فتح تشغيلة بانتظار القبول"},
        OpenRefusal{"rejected", "rejected", "2026-03-10", "لا يمكن فتح تشغيلة مرفوضة"},
        OpenRefusal{"opened", "opened", "2026-03-10", "هذه التشغيلة مفتوحة بالفعل منذ 2026-03-01"},
        OpenRefusal{"empty", "empty", "2026-03-10", "لا يمكن فتح تشغيلة لا يوجد بها رصيد"},
        OpenRefusal{"before_receipt", "released", "2026-02-14", "تاريخ الفتح لا يمكن أن يسبق تاريخ استلام التشغيلة"},
        OpenRefusal{"bad_date", "released", "2026-3-1", "التاريخ غير صحيح، استخدم الصيغة YYYY-MM-DD"},
        OpenRefusal{"unknown_lot", "unknown", "2026-03-10", "Query returned no rows"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qalvex::testing
