// Stock on the shelf that cannot be issued: the item record says how much is
// expired and how much is held back, and a refused issue says what can be
// issued, in the item's unit, and why the rest cannot.
#include <string>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

class WithheldStock : public StockTest {
 protected:
  std::int64_t make_checked_item(const std::string& code, const std::string& unit) {
    return ok("create_item", {{"input", {{"code", code}, {"name", "صنف " + code}, {"unit", unit}, {"min_stock", 0},
                                         {"requires_acceptance", true}}}})["id"]
        .get<std::int64_t>();
  }
};

// An item whose only lot awaits acceptance: 10 on the shelf, none usable, all of it held.
TEST_F(WithheldStock, TheItemRecordWritesTheHeldQuantity) {
  const auto item = make_checked_item("H-1", "علبة");
  receive(item, 10, "2027-01-01");
  const Json got = ok("get_item", {{"id", item}});
  EXPECT_EQ(got["total_qty"], 10.0);
  EXPECT_EQ(got["held_qty"], 10.0);
  EXPECT_EQ(got["expired_qty"], 0.0);
  EXPECT_EQ(got["stock_status"], "out");
  // The same member in the listing and in its windows.
  const Json listed = ok("list_items", Json::object());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["held_qty"], 10.0);
  const Json window = ok("list_items_window", {{"offset", 0}, {"limit", 10}});
  EXPECT_EQ(window["rows"][0]["held_qty"], 10.0) << window.dump();
}

struct RefusalCase {
  const char* label;
  double expired;  // received already past its expiry
  double held;     // awaiting acceptance
  double usable;
  double asked;
  const char* message;
};

class IssueRefusalText : public WithheldStock, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(IssueRefusalText, SaysWhatCanBeIssuedAndWhy) {
  const RefusalCase& c = GetParam();
  const auto item = make_checked_item("R-1", "علبة");
  const auto lot = [&](double q, const char* expiry, bool accept) {
    const auto id = receive(item, q, expiry);
    if (accept) {
      ok("decide_lot_acceptance", {{"input", {{"batch_id", id}, {"decision", "accepted"}, {"date", "2026-03-05"}}}});
    }
  };
  if (c.expired > 0) lot(c.expired, "2026-01-31", true);
  if (c.held > 0) lot(c.held, "2027-01-01", false);
  if (c.usable > 0) lot(c.usable, "2027-06-01", true);
  Json input = issue_input(item, c.asked);
  input["date"] = "2026-03-10";
  EXPECT_EQ(fail("consume_stock", {{"input", input}}), c.message);
}

const RefusalCase kRefusalCases[] = {
    {"nothing_withheld", 0, 0, 2, 3, "الكمية المتاحة في المخزون 2.00 علبة فقط لهذا الصنف"},
    {"expired_only", 5, 0, 2, 3,
     "الكمية المتاحة في المخزون 2.00 علبة فقط لهذا الصنف؛ ولا يُصرف منه 5.00 علبة منتهية الصلاحية"},
    {"held_only", 0, 6, 2, 3,
     "الكمية المتاحة في المخزون 2.00 علبة فقط لهذا الصنف؛ ولا يُصرف منه 6.00 علبة بانتظار القبول أو مرفوضة"},
    {"both", 5, 6, 2, 3,
     "الكمية المتاحة في المخزون 2.00 علبة فقط لهذا الصنف؛ ولا يُصرف منه 5.00 علبة منتهية الصلاحية و6.00 علبة "
     "بانتظار القبول أو مرفوضة"},
    {"none_usable", 0, 8, 0, 1,
     "الكمية المتاحة في المخزون 0.00 علبة فقط لهذا الصنف؛ ولا يُصرف منه 8.00 علبة بانتظار القبول أو مرفوضة"},
};
INSTANTIATE_TEST_SUITE_P(Issuing, IssueRefusalText, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(WithheldStock, AChosenLotNamesTheUnit) {
  const auto item = make_item("U-1");
  const auto lot = receive(item, 1.5, "2027-01-01");
  EXPECT_EQ(issue(item, 2, lot).error, "الكمية المتاحة في هذه التشغيلة 1.50 عبوة فقط");
}

}  // namespace
}  // namespace qalvex::testing
