// The count sheet read a window at a time: every window is the slice of the
// sheet get_stocktake answers, read from a position or from a line's key; the
// figures above the sheet and the place of an item's line agree with it.
#include <algorithm>

#include "ledger_fixture.h"

namespace qalvex::testing {
namespace {

Json slice(const Json& all, std::int64_t from, std::int64_t count) {
  Json out = Json::array();
  for (std::int64_t k = std::max<std::int64_t>(from, 0); k < from + count && k < std::ssize(all); ++k) {
    out.push_back(all[static_cast<std::size_t>(k)]);
  }
  return out;
}

// Twelve items whose names sort apart from their codes and ids, two with the
// same name's start; lots on most, some expiring, one item inactive. A second
// stocktake over the same items shows that a sheet holds only its own lines.
class StocktakeSheetTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    const char* names[] = {"ياء", "ألف", "باء", "Zeta", "alpha", "Alpha", "تاء", "ثاء ٢", "ثاء", "جيم", "حاء", "خاء"};
    for (int k = 0; k < 12; ++k) {
      const auto id = item("C" + std::to_string(k), 0, true, std::nullopt, names[k]);
      items_.push_back(id);
      for (int n = 0; n < k % 4; ++n) lot(id, 1.5 + n, n == 1 ? std::optional<std::string>("2026-06-0" + std::to_string(k % 9 + 1)) : std::nullopt);
    }
    item("OFF", 0, false, std::nullopt, "موقوف");
    st_ = ok("create_stocktake", {{"date", "2026-03-01"}})["id"].get<std::int64_t>();
    other_ = ok("create_stocktake", {{"date", "2026-03-02"}})["id"].get<std::int64_t>();
    lines_ = ok("get_stocktake", {{"id", st_}})["lines"];
    // One line counted off its quantity, one counted by lot, one with a found lot.
    ok("update_stocktake_line", {{"input", {{"line_id", lines_[0]["id"]}, {"counted_qty", 9}}}});
    ok("update_stocktake_line", {{"input", {{"line_id", lines_[4]["id"]}, {"counted_qty", lines_[4]["system_qty"]}}}});
    for (const auto& l : lines_) {
      if (!l["lots"].empty()) {
        ok("update_stocktake_lot", {{"input", {{"lot_id", l["lots"][0]["id"]}, {"counted_qty", 0}}}});
        break;
      }
    }
    ok("add_stocktake_lot", {{"input", {{"line_id", lines_[2]["id"]}, {"lot_number", "F-1"}, {"counted_qty", 2}}}});
    lines_ = ok("get_stocktake", {{"id", st_}})["lines"];
  }
  Json window(Json args) {
    args["stocktakeId"] = st_;
    return ok("list_stocktake_lines_window", args);
  }
  static Json key(const Json& line) { return {{"item_name", line["item_name"]}, {"id", line["id"]}}; }

  std::vector<std::int64_t> items_;
  std::int64_t st_ = 0, other_ = 0;
  Json lines_;
};

TEST_F(StocktakeSheetTest, EveryWindowIsTheSliceOfTheWholeSheet) {
  const auto total = std::ssize(lines_);
  ASSERT_EQ(total, 12);
  for (std::int64_t limit : {1, 5, 1000}) {
    for (std::int64_t offset = 0; offset <= total + 1; ++offset) {
      const Json w = window({{"offset", offset}, {"limit", limit}});
      ASSERT_EQ(w["total"], total);
      EXPECT_EQ(w["offset"], offset);
      ASSERT_EQ(w["rows"], slice(lines_, offset, limit)) << "offset " << offset << " limit " << limit;
    }
  }
  // The other stocktake's sheet holds its own lines, in the same order of items.
  const Json theirs = ok("list_stocktake_lines_window", {{"stocktakeId", other_}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(theirs["rows"], ok("get_stocktake", {{"id", other_}})["lines"]);
}

TEST_F(StocktakeSheetTest, KeysReadOnFromAnyLineEitherWay) {
  const auto total = std::ssize(lines_);
  for (std::int64_t k = 0; k < total; ++k) {
    for (std::int64_t skip : {0, 2}) {
      const Json after = window({{"afterKey", key(lines_[k])}, {"offset", skip}, {"limit", 4}});
      EXPECT_EQ(after["total"], total);
      EXPECT_TRUE(after["offset"].is_null());
      EXPECT_EQ(after["rows"], slice(lines_, k + 1 + skip, 4)) << "after line " << k << " skipping " << skip;
      const Json before = window({{"beforeKey", key(lines_[k])}, {"offset", skip}, {"limit", 4}});
      const std::int64_t end = std::max<std::int64_t>(k - skip, 0);
      const std::int64_t start = std::max<std::int64_t>(end - 4, 0);
      EXPECT_EQ(before["rows"], slice(lines_, start, end - start)) << "before line " << k << " skipping " << skip;
    }
  }
}

TEST_F(StocktakeSheetTest, RefusesAWindowWithoutItsStocktakeOrOfOneMissing) {
  const Result without = call("list_stocktake_lines_window", {{"offset", 0}, {"limit", 10}});
  EXPECT_FALSE(without.ok);
  EXPECT_NE(without.error.find("stocktakeId"), std::string::npos) << without.error;
  EXPECT_EQ(fail("list_stocktake_lines_window", {{"stocktakeId", 999}, {"offset", 0}, {"limit", 10}}), kNoRows);
  EXPECT_EQ(fail("list_stocktake_lines_window", {{"stocktakeId", st_}, {"offset", 0}, {"limit", 0}}),
            "عدد الصفوف المطلوبة يجب أن يكون بين 1 و1000");
}

TEST_F(StocktakeSheetTest, TheSummaryCountsTheSheetsLinesAndDifferences) {
  const Json whole = ok("get_stocktake", {{"id", st_}});
  Json summary = ok("get_stocktake_summary", {{"id", st_}});
  EXPECT_EQ(keys(summary), (std::vector<std::string>{"id", "date", "status", "notes", "created_by", "created_at",
                                                     "lines", "differing", "lots_taken"}));
  for (const char* member : {"id", "date", "status", "notes", "created_by", "created_at"}) {
    EXPECT_EQ(summary[member], whole[member]) << member;
  }
  std::int64_t differing = 0;
  for (const auto& l : lines_) differing += !l["diff"].is_null() && std::abs(l["diff"].get<double>()) > 0.0001;
  ASSERT_GE(differing, 2);  // the line counted 9 and the lines counted by lot
  EXPECT_EQ(summary["lines"], 12);
  EXPECT_EQ(summary["differing"], differing);
  EXPECT_EQ(summary["lots_taken"], true);
  // A draft made before counts had lots: its lines have none until it is opened.
  exec_sql("UPDATE stocktake_lines SET lots_taken = 0 WHERE stocktake_id = " + std::to_string(other_));
  EXPECT_EQ(ok("get_stocktake_summary", {{"id", other_}})["lots_taken"], false);
  EXPECT_EQ(ok("get_stocktake_summary", {{"id", other_}})["differing"], 0);
  EXPECT_EQ(fail("get_stocktake_summary", {{"id", 999}}), kNoRows);
}

// Each line's lots as (batch, quantity on the sheet) pairs.
Json lots_of(const Json& lines) {
  Json out = Json::array();
  for (const auto& l : lines) {
    Json lots = Json::array();
    for (const auto& lot : l["lots"]) lots.push_back({lot["batch_id"], lot["system_qty"]});
    out.push_back(lots);
  }
  return out;
}

TEST_F(StocktakeSheetTest, ADraftWithoutLotsIsPreparedAsTakingItsLotsWould) {
  const auto third = ok("create_stocktake", {{"date", "2026-03-03"}})["id"].get<std::int64_t>();
  const Json expected = lots_of(ok("get_stocktake", {{"id", third}})["lines"]);
  for (auto id : {other_, third}) {
    exec_sql("DELETE FROM stocktake_lots WHERE line_id IN (SELECT id FROM stocktake_lines WHERE stocktake_id = " +
             std::to_string(id) + ")");
    exec_sql("UPDATE stocktake_lines SET lots_taken = 0 WHERE stocktake_id = " + std::to_string(id));
  }
  const Json summary = ok("prepare_stocktake_sheet", {{"id", other_}});
  EXPECT_EQ(summary, ok("get_stocktake_summary", {{"id", other_}}));
  EXPECT_EQ(summary["lots_taken"], true);
  const Json taken = ok("take_stocktake_lots", {{"id", third}});
  EXPECT_EQ(lots_of(taken["lines"]), expected);
  const Json window = ok("list_stocktake_lines_window", {{"stocktakeId", other_}, {"offset", 0}, {"limit", 100}});
  EXPECT_EQ(lots_of(window["rows"]), lots_of(taken["lines"]));
  // Prepared again, nothing is taken twice.
  ok("prepare_stocktake_sheet", {{"id", other_}});
  EXPECT_EQ(ok("list_stocktake_lines_window", {{"stocktakeId", other_}, {"offset", 0}, {"limit", 100}})["rows"],
            window["rows"]);
}

TEST_F(StocktakeSheetTest, AnItemsLineIsFoundAtItsPlaceOnTheSheet) {
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    const Json at = ok("find_stocktake_line", {{"stocktakeId", st_}, {"itemId", lines_[k]["item_id"]}});
    EXPECT_EQ(at, (Json{{"id", lines_[k]["id"]}, {"index", k}})) << lines_[k]["item_name"];
  }
  const auto inactive = scalar_int("SELECT id FROM items WHERE code = 'OFF'");
  EXPECT_TRUE(ok("find_stocktake_line", {{"stocktakeId", st_}, {"itemId", inactive}}).is_null());
  EXPECT_EQ(fail("find_stocktake_line", {{"stocktakeId", 999}, {"itemId", items_[0]}}), kNoRows);
}

}  // namespace
}  // namespace qalvex::testing
