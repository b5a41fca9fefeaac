// Where stock went: issues to sections and analysers, corrections and lot ends
// with their reasons, and the reports read back from the movement log.
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

class ConsumptionTest : public StockTest {
 protected:
  void SetUp() override {
    StockTest::SetUp();
    const Json sections = ok("list_sections");
    chemistry_ = section_named(sections, "الكيمياء الحيوية");
    haematology_ = section_named(sections, "أمراض الدم");
    cobas_ = make_analyser("Cobas c311", chemistry_);
    architect_ = make_analyser("Architect", chemistry_);
    sysmex_ = make_analyser("Sysmex XN", haematology_);
    for (const auto& r : ok("list_stock_out_reasons")) reasons_[r["code"].get<std::string>()] = r["id"].get<std::int64_t>();
  }

  static std::int64_t section_named(const Json& sections, const std::string& name) {
    for (const auto& s : sections) {
      if (s["name"] == name) return s["id"].get<std::int64_t>();
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
  }

  std::int64_t make_analyser(const std::string& name, std::int64_t section) {
    return ok("create_analyser", {{"input", {{"name", name}, {"section_id", section}}}, {"actorRole", "admin"}})["id"]
        .get<std::int64_t>();
  }

  Result issue_to(std::int64_t item, double qty, std::optional<std::int64_t> section,
                  std::optional<std::int64_t> analyser, const std::string& date = "2026-03-09",
                  std::optional<std::int64_t> batch = std::nullopt) {
    Json input = issue_input(item, qty, batch);
    input["date"] = date;
    input["section_id"] = section ? Json(*section) : Json();
    input["analyser_id"] = analyser ? Json(*analyser) : Json();
    return call("consume_stock", {{"input", input}});
  }

  Result lower(std::int64_t item, std::int64_t batch, double new_qty, std::optional<std::int64_t> reason) {
    Json input = {{"item_id", item}, {"batch_id", batch}, {"new_quantity", new_qty}};
    input["reason_id"] = reason ? Json(*reason) : Json();
    return call("adjust_stock", {{"input", input}, {"actorRole", "admin"}});
  }

  Result finish(std::int64_t batch, const std::string& date, std::optional<std::int64_t> reason) {
    Json input = {{"batch_id", batch}, {"date", date}};
    input["reason_id"] = reason ? Json(*reason) : Json();
    return call("finish_lot", {{"input", input}, {"actorRole", "admin"}});
  }

  Json report(const std::string& from, const std::string& to, const std::string& group, const std::string& period = "month") {
    return ok("report_consumption", {{"dateFrom", from}, {"dateTo", to}, {"groupBy", group}, {"period", period}});
  }

  std::int64_t chemistry_ = 0, haematology_ = 0, cobas_ = 0, architect_ = 0, sysmex_ = 0;
  std::map<std::string, std::int64_t> reasons_;
};

TEST_F(ConsumptionTest, AnIssueKeepsItsSectionAndAnalyserAndTheItemRemembersThem) {
  const auto item = make_item("G1");
  receive(item, 10, "2027-01-01");
  const Result r = issue_to(item, 3, chemistry_, cobas_);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(scalar_int("SELECT section_id FROM movements WHERE type = 'out'"), chemistry_);
  EXPECT_EQ(scalar_int("SELECT analyser_id FROM movements WHERE type = 'out'"), cobas_);
  const Json it = ok("get_item", {{"id", item}});
  EXPECT_EQ(it["default_section_id"], chemistry_);
  EXPECT_EQ(it["default_analyser_id"], cobas_);
  // An issue without a section leaves the remembered one alone.
  ASSERT_TRUE(issue_to(item, 1, std::nullopt, std::nullopt).ok);
  EXPECT_EQ(ok("get_item", {{"id", item}})["default_section_id"], chemistry_);
}

TEST_F(ConsumptionTest, AnIssueToAPlaceThatCannotTakeItIsRefusedAndWritesNothing) {
  const auto item = make_item("G1");
  receive(item, 10, "2027-01-01");
  const auto closed = ok("create_section", {{"input", {{"name", "قسم مغلق"}, {"is_active", false}}}, {"actorRole", "admin"}})["id"]
                          .get<std::int64_t>();
  ok("update_analyser", {{"id", architect_}, {"input", {{"name", "Architect"}, {"section_id", chemistry_}, {"is_active", false}}},
                         {"actorRole", "admin"}});
  struct Case {
    const char* what;
    std::optional<std::int64_t> section, analyser;
    const char* message;
  } const cases[] = {
      {"unknown section", 999, std::nullopt, "القسم المختار غير موجود أو موقوف"},
      {"switched-off section", closed, std::nullopt, "القسم المختار غير موجود أو موقوف"},
      {"analyser of another section", haematology_, cobas_, "الجهاز المختار لا يتبع القسم المختار"},
      {"switched-off analyser", chemistry_, architect_, "الجهاز المختار غير موجود أو موقوف"},
      {"analyser without section", std::nullopt, cobas_, "الرجاء اختيار القسم مع الجهاز"},
  };
  const std::string before = stock_counts();
  for (const auto& c : cases) {
    const Result r = issue_to(item, 1, c.section, c.analyser);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.error, c.message) << c.what;
  }
  EXPECT_EQ(stock_counts(), before);
}

TEST_F(ConsumptionTest, ALoweringCorrectionKeepsItsReasonAndARaisingOneNone) {
  const auto item = make_item("G1");
  const auto lot = receive(item, 10, "2027-01-01");
  ASSERT_TRUE(lower(item, lot, 8, reasons_["damaged"]).ok);
  ASSERT_TRUE(lower(item, lot, 9, reasons_["damaged"]).ok);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'adjust' AND out_reason_id = " +
                       std::to_string(reasons_["damaged"])),
            1);
  EXPECT_EQ(lower(item, lot, 5, 999).error, "سبب الإخراج المختار غير موجود أو موقوف");
  EXPECT_DOUBLE_EQ(batch_qty(lot), 9);
}

TEST_F(ConsumptionTest, AMovementEditMovesItsIssueOrItsReasonAndLeavesWhatIsNotSent) {
  const auto item = make_item("G1");
  const auto lot = receive(item, 10, "2027-01-01");
  ASSERT_TRUE(issue_to(item, 3, chemistry_, cobas_).ok);
  const auto out = scalar_int("SELECT id FROM movements WHERE type = 'out'");
  auto edit = [&](Json input) {
    input["date"] = "2026-03-09";
    return call("update_movement", {{"id", out}, {"input", input}, {"actorRole", "admin"}});
  };
  ASSERT_TRUE(edit({{"quantity", 2}}).ok);
  EXPECT_EQ(scalar_int("SELECT analyser_id FROM movements WHERE id = " + std::to_string(out)), cobas_);
  EXPECT_EQ(edit({{"quantity", 2}, {"section_id", haematology_}}).error, "الجهاز المختار لا يتبع القسم المختار");
  ASSERT_TRUE(edit({{"quantity", 2}, {"section_id", haematology_}, {"analyser_id", sysmex_}}).ok);
  EXPECT_EQ(scalar_int("SELECT section_id FROM movements WHERE id = " + std::to_string(out)), haematology_);
  ASSERT_TRUE(edit({{"quantity", 2}, {"analyser_id", nullptr}}).ok);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE analyser_id IS NULL AND id = " + std::to_string(out)), 1);

  ASSERT_TRUE(lower(item, lot, 5, reasons_["damaged"]).ok);
  const auto adj = scalar_int("SELECT MAX(id) FROM movements WHERE type = 'adjust'");
  ASSERT_TRUE(call("update_movement", {{"id", adj}, {"input", {{"quantity", -2}, {"date", "2026-03-10"},
                                                               {"reason_id", reasons_["spilled"]}}},
                                       {"actorRole", "admin"}}).ok);
  EXPECT_EQ(scalar_int("SELECT out_reason_id FROM movements WHERE id = " + std::to_string(adj)), reasons_["spilled"]);
  EXPECT_TRUE(ok("check_ledger", {{"actorRole", "admin"}})["ok"].get<bool>());
}

TEST_F(ConsumptionTest, FinishingALotDisposesOfWhatIsLeftWithItsReason) {
  const auto item = make_item("G1");
  const auto lot = receive(item, 10, "2027-01-01", "2026-02-01");
  ASSERT_TRUE(issue_to(item, 4, chemistry_, cobas_).ok);
  EXPECT_EQ(finish(lot, "2026-03-10", std::nullopt).error, "الرجاء اختيار سبب إخراج الكمية المتبقية في التشغيلة");
  EXPECT_EQ(finish(lot, "2026-03-11", reasons_["expired"]).error, "تاريخ الإنهاء لا يمكن أن يكون بعد اليوم");
  EXPECT_EQ(finish(lot, "2026-01-31", reasons_["expired"]).error, "تاريخ الإنهاء لا يمكن أن يسبق تاريخ استلام التشغيلة");
  EXPECT_EQ(finish(lot, "10/03/2026", reasons_["expired"]).error, "التاريخ غير صحيح، استخدم الصيغة YYYY-MM-DD");
  EXPECT_DOUBLE_EQ(batch_qty(lot), 6);

  const Result done = finish(lot, "2026-03-10", reasons_["expired"]);
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.value["finished_at"], "2026-03-10");
  EXPECT_EQ(done.value["finished_by"], "مدير");
  EXPECT_DOUBLE_EQ(done.value["quantity"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(scalar_double("SELECT quantity FROM movements WHERE out_reason_id = " +
                                 std::to_string(reasons_["expired"])),
                   -6);
  EXPECT_EQ(finish(lot, "2026-03-10", reasons_["expired"]).error, "هذه التشغيلة أُنهيت بالفعل في 2026-03-10");
  // An empty lot is finished without a reason and without a movement.
  const auto empty = receive(item, 2, "2027-01-01", "2026-02-01");
  ASSERT_TRUE(issue_to(item, 2, chemistry_, std::nullopt).ok);
  const auto movements = count_rows("movements");
  ASSERT_TRUE(finish(empty, "2026-03-10", std::nullopt).ok);
  EXPECT_EQ(count_rows("movements"), movements);
  EXPECT_TRUE(ok("check_ledger", {{"actorRole", "admin"}})["ok"].get<bool>());
}

TEST_F(ConsumptionTest, ARejectedLotLeavesStockAsFailedAcceptance) {
  const auto item = ok("create_item", {{"input", {{"code", "A1"}, {"name", "كاشف"}, {"unit", "عبوة"}, {"min_stock", 0},
                                                  {"requires_acceptance", true}}}})["id"].get<std::int64_t>();
  const auto lot = receive(item, 5, "2027-01-01", "2026-03-01");
  ok("decide_lot_acceptance", {{"input", {{"batch_id", lot}, {"decision", "rejected"}, {"date", "2026-03-02"}}}});
  const Json r = report("2026-03-01", "2026-03-31", "reason");
  ASSERT_EQ(r["rows"].size(), 1u);
  EXPECT_EQ(r["rows"][0]["group_id"], reasons_["failed_acceptance"]);
  EXPECT_DOUBLE_EQ(r["rows"][0]["waste_qty"].get<double>(), 5);
  EXPECT_DOUBLE_EQ(r["totals"]["used_qty"].get<double>(), 0);
}

TEST_F(ConsumptionTest, UseWasteAndOtherStockOutStayApart) {
  const auto item = make_item("G1");
  const auto lot = receive(item, 100, "2027-01-01", "2026-01-01");  // unit cost 2.5
  ASSERT_TRUE(issue_to(item, 10, chemistry_, cobas_, "2026-02-03").ok);
  ASSERT_TRUE(issue_to(item, 20, haematology_, sysmex_, "2026-03-04").ok);
  ASSERT_TRUE(lower(item, lot, 65, reasons_["spilled"]).ok);          // 5 wasted, dated today (2026-03-10)
  ASSERT_TRUE(lower(item, lot, 62, reasons_["quality_control"]).ok);  // 3 to quality control
  ASSERT_TRUE(lower(item, lot, 60, std::nullopt).ok);                 // 2 by a bare correction

  const Json by_month = report("2026-01-01", "2026-03-31", "none");
  ASSERT_EQ(by_month["rows"].size(), 2u);
  EXPECT_EQ(by_month["rows"][0]["period"], "2026-02-01");
  EXPECT_DOUBLE_EQ(by_month["rows"][0]["used_qty"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(by_month["rows"][1]["used_qty"].get<double>(), 20);
  const Json& t = by_month["totals"];
  EXPECT_DOUBLE_EQ(t["used_qty"].get<double>(), 30);
  EXPECT_DOUBLE_EQ(t["used_value"].get<double>(), 75);
  EXPECT_DOUBLE_EQ(t["waste_qty"].get<double>(), 5);
  EXPECT_DOUBLE_EQ(t["other_out_qty"].get<double>(), 3);
  EXPECT_DOUBLE_EQ(t["corrections_qty"].get<double>(), 2);
  EXPECT_DOUBLE_EQ(t["waste_share"].get<double>(), 5.0 / 40.0);

  const Json by_section = report("2026-01-01", "2026-03-31", "section");
  std::map<std::pair<std::string, Json>, double> used;
  for (const auto& row : by_section["rows"]) used[{row["period"], row["group_id"]}] = row["used_qty"].get<double>();
  EXPECT_DOUBLE_EQ((used[{"2026-02-01", Json(chemistry_)}]), 10);
  EXPECT_DOUBLE_EQ((used[{"2026-03-01", Json(haematology_)}]), 20);
  EXPECT_DOUBLE_EQ((used[{"2026-03-01", Json()}]), 0);  // the corrections name no section

  // Weeks begin on Sunday: 2026-03-04 is a Wednesday, its week began on 2026-03-01.
  const Json by_week = report("2026-03-01", "2026-03-31", "none", "week");
  EXPECT_EQ(by_week["rows"][0]["period"], "2026-03-01");
}

TEST_F(ConsumptionTest, TheLogShowsAndFiltersWhereStockWent) {
  const auto item = make_item("G1");
  const auto lot = receive(item, 20, "2027-01-01");
  ASSERT_TRUE(issue_to(item, 2, chemistry_, cobas_).ok);
  ASSERT_TRUE(issue_to(item, 3, haematology_, sysmex_).ok);
  ASSERT_TRUE(lower(item, lot, 10, reasons_["damaged"]).ok);
  auto window = [&](Json filter) {
    filter["limit"] = 50;
    return ok("list_movements_window", filter)["rows"];
  };
  const Json chemistry = window({{"sectionId", chemistry_}});
  ASSERT_EQ(chemistry.size(), 1u);
  EXPECT_EQ(chemistry[0]["section_name"], "الكيمياء الحيوية");
  EXPECT_EQ(chemistry[0]["analyser_name"], "Cobas c311");
  EXPECT_TRUE(chemistry[0]["reason_name"].is_null());
  EXPECT_EQ(window({{"analyserId", sysmex_}})[0]["quantity"], -3.0);
  const Json damaged = window({{"reasonId", reasons_["damaged"]}});
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0]["reason_name"], "تلف");
  EXPECT_EQ(damaged[0]["quantity"], -5.0);
  EXPECT_EQ(ok("list_movements_window", {{"sectionId", chemistry_}, {"limit", 50}})["total"], 1);
}

TEST_F(ConsumptionTest, ReportQueriesAreChecked) {
  struct Case {
    Json args;
    const char* message;
  } const cases[] = {
      {{{"dateFrom", "2026-03-31"}, {"dateTo", "2026-03-01"}}, "تاريخ البداية يجب ألا يتجاوز تاريخ النهاية"},
      {{{"dateFrom", "2026-02-30"}, {"dateTo", "2026-03-01"}}, "التاريخ غير صحيح، استخدم الصيغة YYYY-MM-DD"},
      {{{"dateFrom", "2026-01-01"}, {"dateTo", "2026-03-01"}, {"period", "year"}},
       "الفترة يجب أن تكون يوماً أو أسبوعاً أو شهراً"},
      {{{"dateFrom", "2026-01-01"}, {"dateTo", "2026-03-01"}, {"groupBy", "1; DROP TABLE movements"}},
       "التجميع يجب أن يكون حسب الصنف أو التصنيف أو القسم أو الجهاز أو السبب"},
  };
  for (const auto& c : cases) EXPECT_EQ(fail("report_consumption", c.args), c.message) << c.args.dump();
}

// A laboratory's quarter at random: receipts at several costs, issues to
// sections and analysers, corrections with and without reasons, issues edited
// and movements deleted afterwards. The report must equal the same sums made
// here from the log's rows as they stand.
TEST_F(ConsumptionTest, ReportFiguresEqualARecomputationFromTheLog) {
  std::mt19937 rng(20260310);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  std::vector<std::int64_t> items, lots;
  for (int i = 0; i < 4; ++i) items.push_back(make_item("R" + std::to_string(i)));
  const std::vector<std::pair<std::int64_t, std::int64_t>> places = {
      {chemistry_, cobas_}, {chemistry_, architect_}, {haematology_, sysmex_}, {haematology_, 0}};
  const std::vector<std::string> codes = {"expired", "damaged", "spilled", "quality_control", "returned", ""};
  for (int step = 0; step < 120; ++step) {
    const std::string date = "2026-0" + std::to_string(1 + pick(3)) + "-" + std::to_string(10 + pick(18));
    const auto item = items[pick(items.size())];
    switch (pick(6)) {
      case 0: {
        Json input = receive_input(item, 20 + pick(30), "2027-06-01", "2026-01-01");
        input["unit_cost"] = 1 + pick(9) * 0.75;
        lots.push_back(ok("receive_stock", {{"input", input}})["id"].get<std::int64_t>());
        break;
      }
      case 1:
      case 2: {
        const auto& [section, analyser] = places[pick(places.size())];
        issue_to(item, 1 + pick(6), section, analyser ? std::optional(analyser) : std::nullopt, date);
        break;
      }
      case 3: {
        if (lots.empty()) break;
        const auto lot = lots[pick(lots.size())];
        const double now = batch_qty(lot);
        if (now < 1) break;
        const std::string code = codes[pick(codes.size())];
        const auto lot_item = scalar_int("SELECT item_id FROM batches WHERE id = " + std::to_string(lot));
        lower(lot_item, lot, now - 1, code.empty() ? std::nullopt : std::optional(reasons_[code]));
        break;
      }
      case 4: {
        const auto id = scalar_int("SELECT COALESCE(MAX(id), 0) FROM movements WHERE type = 'out'");
        if (id == 0) break;
        const auto victim = scalar_int("SELECT id FROM movements WHERE type = 'out' ORDER BY (id * 7919) % 13, id LIMIT 1");
        call("update_movement", {{"id", victim}, {"input", {{"quantity", 1 + pick(3)}, {"date", date}}}, {"actorRole", "admin"}});
        break;
      }
      case 5: {
        const auto victim = scalar_int("SELECT COALESCE(MAX(id), 0) FROM movements WHERE type <> 'in'");
        if (victim) call("delete_movement", {{"id", victim}, {"actorRole", "admin"}});
        break;
      }
    }
  }
  // The sums by month and section, made from the rows.
  using Key = std::pair<std::string, std::optional<std::int64_t>>;
  std::map<Key, std::array<double, 8>> expected;
  {
    auto db = app_->lock();
    auto st = db->prepare(
        "SELECT m.date, m.type, m.quantity, m.section_id, m.out_reason_id, b.unit_cost, r.is_waste FROM movements m "
        "LEFT JOIN batches b ON b.id = m.batch_id LEFT JOIN stock_out_reasons r ON r.id = m.out_reason_id");
    while (st.step()) {
      const std::string date = st.get_text(0), type = st.get_text(1);
      const double q = st.get_double(2);
      if (q >= 0 || date < "2026-01-01" || date > "2026-03-31") continue;
      const int kind = type == "out" ? 0 : st.is_null(4) ? 3 : st.get_int(6) == 1 ? 1 : 2;
      auto& sums = expected[{date.substr(0, 7) + "-01", st.get_opt_int(3)}];
      sums[kind * 2] += -q;
      sums[kind * 2 + 1] += -q * st.get_double(5);
    }
  }
  const Json r = report("2026-01-01", "2026-03-31", "section");
  ASSERT_EQ(r["rows"].size(), expected.size());
  const char* names[] = {"used_qty", "used_value", "waste_qty", "waste_value", "other_out_qty", "other_out_value",
                         "corrections_qty", "corrections_value"};
  for (const auto& row : r["rows"]) {
    const Key key{row["period"], row["group_id"].is_null() ? std::nullopt : std::optional(row["group_id"].get<std::int64_t>())};
    ASSERT_TRUE(expected.count(key)) << row.dump();
    for (int k = 0; k < 8; ++k) EXPECT_NEAR(row[names[k]].get<double>(), expected[key][k], 1e-9) << names[k] << row.dump();
  }
  EXPECT_GT(scalar_int("SELECT COUNT(*) FROM movements WHERE out_reason_id IS NOT NULL"), 0);
  EXPECT_TRUE(ok("check_ledger", {{"actorRole", "admin"}})["ok"].get<bool>());
}

// Two analysers over a quarter: the lots in service on one between two dates
// are exactly those issued there and not finished (or emptied) before.
TEST_F(ConsumptionTest, TheLotsInServiceOnAnAnalyserAreExactlyThoseOpenThere) {
  const auto item = make_item("G1");
  auto lot = [&](const std::string& number) {
    return ok("receive_stock", {{"input", receive_input(item, 10, "2027-01-01", "2026-01-01", number)}})["id"].get<std::int64_t>();
  };
  const auto a = lot("A"), b = lot("B"), c = lot("C"), d = lot("D"), e = lot("E");
  ASSERT_TRUE(issue_to(item, 2, chemistry_, cobas_, "2026-01-05", a).ok);
  ASSERT_TRUE(finish(a, "2026-01-20", reasons_["expired"]).ok);            // finished before the period
  ASSERT_TRUE(issue_to(item, 2, chemistry_, cobas_, "2026-01-25", b).ok);  // open through the period
  ASSERT_TRUE(issue_to(item, 10, chemistry_, cobas_, "2026-02-10", c).ok); // emptied inside the period
  ASSERT_TRUE(issue_to(item, 3, haematology_, sysmex_, "2026-02-10", d).ok);  // another analyser
  ASSERT_TRUE(issue_to(item, 1, chemistry_, cobas_, "2026-03-05", e).ok);  // first used after the period
  const Json lots = ok("report_lots_in_use", {{"analyserId", cobas_}, {"dateFrom", "2026-02-01"}, {"dateTo", "2026-02-28"}});
  std::vector<std::string> numbers;
  for (const auto& l : lots) numbers.push_back(l["lot_number"]);
  EXPECT_EQ(numbers, (std::vector<std::string>{"B", "C"}));
  EXPECT_EQ(lots[0]["first_issue"], "2026-01-25");
  EXPECT_DOUBLE_EQ(lots[1]["issued_qty"].get<double>(), 10);
  const Json sysmex = ok("report_lots_in_use", {{"analyserId", sysmex_}, {"dateFrom", "2026-02-01"}, {"dateTo", "2026-02-28"}});
  ASSERT_EQ(sysmex.size(), 1u);
  EXPECT_EQ(sysmex[0]["lot_number"], "D");
  EXPECT_EQ(fail("report_lots_in_use", {{"dateFrom", "2026-02-01"}, {"dateTo", "2026-02-28"}}), "الرجاء اختيار الجهاز");
}

TEST_F(ConsumptionTest, ValueExpiringAndAnItemsMonthsAreReadFromTheLots) {
  const auto item = make_item("G1");
  receive(item, 4, "2026-03-20", "2026-01-01");  // 10.00 this month
  receive(item, 2, "2026-05-02", "2026-01-01");  // 5.00 in May
  receive(item, 8, "2027-01-01", "2026-01-01");  // beyond six months
  const Json months = ok("report_expiring_by_month");
  ASSERT_EQ(months.size(), 6u);
  EXPECT_EQ(months[0]["month"], "2026-03");
  EXPECT_DOUBLE_EQ(months[0]["value"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(months[1]["value"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(months[2]["value"].get<double>(), 5);
  EXPECT_EQ(months[5]["month"], "2026-08");

  ASSERT_TRUE(issue_to(item, 3, chemistry_, cobas_, "2026-02-10").ok);
  const Json item_months = ok("report_item_months", {{"itemId", item}, {"months", 3}});
  ASSERT_EQ(item_months.size(), 3u);
  EXPECT_EQ(item_months[0]["month"], "2026-01");
  EXPECT_DOUBLE_EQ(item_months[0]["closing_qty"].get<double>(), 14);
  EXPECT_DOUBLE_EQ(item_months[1]["used_qty"].get<double>(), 3);
  EXPECT_DOUBLE_EQ(item_months[1]["closing_qty"].get<double>(), 11);
  EXPECT_DOUBLE_EQ(item_months[2]["closing_qty"].get<double>(), 11);
}

}  // namespace
}  // namespace qalvex::testing
