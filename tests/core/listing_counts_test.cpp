// The counts of the movement log and the audit trail across other connections'
// writes: a reader keeps a count with the table's mark and, after a commit,
// adds the rows appended since; any other change of the rows (deleted, moved
// out of or into a filter, written below the last id) makes it count again.
// Every count shown must equal the table's own.
#include <string>
#include <vector>

#include "ledger_fixture.h"

namespace qalvex::testing {
namespace {

struct CountChange {
  // Becomes the last part of the generated test's name, so it must be unique in the table and made
  // of letters and digits.
  const char* name;
  // The change, written on the writer's connection as another workstation would.
  std::string (*sql)(std::int64_t item, std::int64_t section);
  // True wherever an existing row is deleted, leaves or enters a filter, or a new id falls below
  // the last one. A changed quantity stays false, because none of the filters reads that column.
  bool counted_again;  // whether the table's edit counter goes up
};

// The fixed ids point at rows seeded by SetUp, so the two must change together. Row 40 is k = 4,
// an 'out' row, and loses its type; row 60 is dated 2026-02-06 and drops below the date filter;
// row 70 has an odd k and so a section to clear. The first entry must stay a plain append, since
// the test runs it again after each change.
const CountChange kChanges[] = {
    {"AnIssueAppended",
     [](std::int64_t item, std::int64_t section) {
       return "INSERT INTO movements (item_id, type, quantity, reason, date, section_id) VALUES (" +
              std::to_string(item) + ", 'out', 1, 'w', '2026-03-01', " + std::to_string(section) + ")";
     },
     false},
    {"AnOldDatedReceiptAppended",
     [](std::int64_t item, std::int64_t) {
       // The date lies before every seeded one while the id is the highest, so the row is an
       // append all the same. It raises the unfiltered count but not the one from 2026-02-05.
       return "INSERT INTO movements (item_id, type, quantity, reason, date) VALUES (" + std::to_string(item) +
              ", 'in', 1, 'w', '2025-01-01')";
     },
     false},
    {"ManyRowsAppended",
     [](std::int64_t item, std::int64_t section) {
       // Ids follow the last row, so even this many rows are an append. Of the 10050, the odd k
       // give 5025 'out' rows, and the 6700 not divisible by 3 get a section; a CASE without ELSE
       // leaves NULL in the others.
       return "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 10050) "
              "INSERT INTO movements (item_id, type, quantity, reason, date, section_id) SELECT " +
              std::to_string(item) + ", CASE WHEN k % 2 THEN 'out' ELSE 'in' END, 1, 'w', '2026-02-10', CASE WHEN k % 3 "
              "THEN " + std::to_string(section) + " END FROM n";
     },
     false},
    {"AQuantityChanged", [](std::int64_t, std::int64_t) { return std::string("UPDATE movements SET quantity = 7 WHERE id = 30"); },
     false},
    {"AMovementDeleted", [](std::int64_t, std::int64_t) { return std::string("DELETE FROM movements WHERE id = 40"); },
     true},
    {"ATypeChanged", [](std::int64_t, std::int64_t) { return std::string("UPDATE movements SET type = 'adjust' WHERE id = 40"); },
     true},
    {"ADateMovedAcrossTheFilter",
     [](std::int64_t, std::int64_t) { return std::string("UPDATE movements SET date = '2025-06-01' WHERE id = 60"); },
     true},
    {"ASectionCleared",
     [](std::int64_t, std::int64_t) { return std::string("UPDATE movements SET section_id = NULL WHERE id = 70"); }, true},
    {"AnotherItemsRows",
     [](std::int64_t item, std::int64_t) {
       // Row 80 has an even k and so belongs to the first item; the update hands it to the second,
       // which takes it out of the item filter without changing the total.
       return "UPDATE movements SET item_id = " + std::to_string(item) + " + 1 WHERE id = 80";
     },
     true},
    {"ARowWrittenBelowTheLast",
     [](std::int64_t item, std::int64_t section) {
       // Id 55 falls in the gap between 50 and 60, so a reader that adds only rows above its last
       // id of 200 would miss it. The row matches all six filters, which makes such a miss visible
       // in each count.
       return "INSERT INTO movements (id, item_id, type, quantity, reason, date, section_id) VALUES (55, " +
              std::to_string(item) + ", 'out', 1, 'w', '2026-03-02', " + std::to_string(section) + ")";
     },
     true},
};

class ListingCountsTest : public LedgerTest, public ::testing::WithParamInterface<CountChange> {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    // Empties the log so that the ids 10 to 200 are free and 200 is the last one.
    exec_sql("DELETE FROM movements");
    // The two items are made back to back because the seeding, and the change that moves row 80,
    // reach the second one as item_ + 1.
    item_ = item("I");
    item("J");
    section_ = scalar_int("SELECT MIN(id) FROM sections");
    // Rows 10, 20, … 200: ids with room below the last, of three types, two items, half with a section.
    for (int k = 1; k <= 20; ++k) {
      const char* type = k % 3 == 0 ? "in" : (k % 3 == 1 ? "out" : "adjust");
      // Odd k go to the second item with a section, even k to the first without one. Type 'out'
      // together with a section therefore leaves k = 1, 7, 13 and 19, a count of 4.
      exec_sql("INSERT INTO movements (id, item_id, type, quantity, reason, date, section_id) VALUES (" +
               std::to_string(10 * k) + ", " + std::to_string(item_ + k % 2) + ", '" + type + "', 1, 's', '2026-02-" +
               (k < 10 ? "0" : "") + std::to_string(k) + "', " + (k % 2 ? std::to_string(section_) : "NULL") + ")");
    }
  }

  // Each filter of the log with the condition that counts it in SQL.
  struct Filter {
    Json args;
    std::string where;
  };
  // Built on each call from item_ and section_, so it is only meaningful after SetUp. Each `where`
  // must select the same rows as its `args`, or the comparison fails for a reason of its own.
  std::vector<Filter> filters() const {
    return {{Json::object(), "1"},
            {{{"movementType", "out"}}, "type = 'out'"},
            {{{"itemId", item_}}, "item_id = " + std::to_string(item_)},
            {{{"dateFrom", "2026-02-05"}}, "date >= '2026-02-05'"},
            {{{"sectionId", section_}}, "section_id = " + std::to_string(section_)},
            {{{"movementType", "out"}, {"sectionId", section_}},
             "type = 'out' AND section_id = " + std::to_string(section_)}};
  }

  // Takes its own copy of the arguments, so the paging members never reach the caller's filter.
  // With 20 seeded rows and a limit of 5, the unfiltered total cannot be mistaken for the length
  // of the window.
  std::int64_t shown(Json args) {
    args["limit"] = 5;
    args["offset"] = 0;
    return ok("list_movements_window", args)["total"].get<std::int64_t>();
  }
  std::int64_t edits(const std::string& table) {
    return scalar_int("SELECT edits FROM listing_edits WHERE name = '" + table + "'");
  }

  std::int64_t item_ = 0;
  std::int64_t section_ = 0;
};

TEST_P(ListingCountsTest, EveryFilterCountsTheTableAfterTheChange) {
  // This first pass has to come before the change: it gives the reader a count to keep for every
  // filter, which the later passes then put to the test.
  for (const Filter& f : filters()) {
    EXPECT_EQ(shown(f.args), scalar_int("SELECT COUNT(*) FROM movements WHERE " + f.where)) << f.where;
  }
  const std::int64_t before = edits("movements");
  exec_sql(GetParam().sql(item_, section_));
  // Compares two booleans, so a counter that rises when it should not fails as well as one that
  // stays still. How far it rises is left open.
  EXPECT_EQ(edits("movements") > before, GetParam().counted_again);
  for (const Filter& f : filters()) {
    EXPECT_EQ(shown(f.args), scalar_int("SELECT COUNT(*) FROM movements WHERE " + f.where)) << f.where;
  }
  // And again after an append on top of the change.
  exec_sql(kChanges[0].sql(item_, section_));
  // The appended row is an 'out' of the first item, dated 2026-03-01 and with a section, so every
  // filter's count must be one higher than in the pass before.
  for (const Filter& f : filters()) {
    EXPECT_EQ(shown(f.args), scalar_int("SELECT COUNT(*) FROM movements WHERE " + f.where)) << f.where;
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ListingCountsTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

class AuditCountsTest : public LedgerTest {
 protected:
  std::int64_t shown(Json args) {
    args["limit"] = 5;
    args["actorRole"] = "admin";
    return ok("list_audit_window", args)["total"].get<std::int64_t>();
  }
  // The id is given by the caller, so an entry can be placed above the last row or in a gap below
  // it.
  void entry(std::int64_t id, const std::string& kind) {
    exec_sql("INSERT INTO audit_log (id, at, employee_id, employee_name, kind, record_type, record_id) VALUES (" +
             std::to_string(id) + ", '2026-03-01T10:00:00Z', 1, 'x', '" + kind + "', 'item', 1)");
  }
};

TEST_F(AuditCountsTest, AppendedEntriesAndOnesWrittenBelowTheLastAreCounted) {
  const std::int64_t last = scalar_int("SELECT MAX(id) FROM audit_log");
  const Json kind = {{"kind", "update_item"}};
  EXPECT_EQ(shown(Json::object()), count_rows("audit_log"));
  EXPECT_EQ(shown(kind), scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind = 'update_item'"));
  const std::int64_t before = scalar_int("SELECT edits FROM listing_edits WHERE name = 'audit_log'");
  // Skips nine ids to leave room for the second entry. If the last id were 3, this one is 13 and
  // the later one 8, below the new last.
  entry(last + 10, "update_item");
  EXPECT_EQ(scalar_int("SELECT edits FROM listing_edits WHERE name = 'audit_log'"), before);
  EXPECT_EQ(shown(Json::object()), count_rows("audit_log"));
  EXPECT_EQ(shown(kind), scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind = 'update_item'"));
  entry(last + 5, "update_item");
  // The late entry is still an insert, but it lies below the last id, so adding up the newer rows
  // would not find it and the counter has to rise.
  EXPECT_GT(scalar_int("SELECT edits FROM listing_edits WHERE name = 'audit_log'"), before);
  EXPECT_EQ(shown(Json::object()), count_rows("audit_log"));
  EXPECT_EQ(shown(kind), scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind = 'update_item'"));
}

}  // namespace
}  // namespace qalvex::testing
