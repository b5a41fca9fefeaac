// A reader scrolling a long listing while others write to it, on connections
// of their own: read after a key, no row is missed or shown twice, rows added
// ahead of the reader appear where they belong, rows removed ahead of it do
// not, and the count follows the writes.
#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "ledger_fixture.h"

namespace qalvex::testing {
namespace {

// A listing under test: its window command, the member of its order key, and
// how to write one of its rows with a given key value.
struct ListingCase {
  const char* name;
  const char* command;
  const char* table;
  const char* key_member;  // "date", "name" or "at"
  bool descending;
  bool removable;            // the audit trail only ever grows
  // The key value of the n-th row written before every other row in the
  // listing's order (top), or after every other (bottom).
  std::string (*top)(int n);
  std::string (*bottom)(int n);
  // The INSERT of one row whose key is `value`; `n` makes it unique.
  std::string (*insert)(const std::string& value, int n, std::int64_t item);
  std::string (*seed_value)(int k);
};

std::string quoted(const std::string& s) { return "'" + s + "'"; }
std::string pad(int n) {
  std::string digits = std::to_string(n);
  return std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits;
}

const ListingCase kListings[] = {
    {"Movements", "list_movements_window", "movements", "date", true, true, [](int n) { return "2027-" + pad(n); },
     [](int n) { return "2024-" + pad(9999 - n); },
     [](const std::string& v, int, std::int64_t item) {
       return "INSERT INTO movements (item_id, type, quantity, reason, date) VALUES (" + std::to_string(item) +
              ", 'adjust', 0, 'w', " + quoted(v) + ")";
     },
     [](int k) { return "2026-02-" + std::string(k % 28 < 9 ? "0" : "") + std::to_string(1 + k % 28); }},
    {"Items", "list_items_window", "items", "name", false, true, [](int n) { return "A" + pad(9999 - n); },
     [](int n) { return "Z" + pad(n); },
     [](const std::string& v, int n, std::int64_t) {
       return "INSERT INTO items (code, name, unit) VALUES ('W" + std::to_string(n) + "', " + quoted(v) + ", 'u')";
     },
     [](int k) { return "N" + std::to_string(100 + k % 45); }},
    {"Audit", "list_audit_window", "audit_log", "at", true, false, [](int n) { return "2027-01-01T" + pad(n); },
     [](int n) { return "2024-01-01T" + pad(9999 - n); },
     [](const std::string& v, int n, std::int64_t) {
       return "INSERT INTO audit_log (at, employee_id, employee_name, kind, record_type, record_id, before_json, "
              "after_json) VALUES (" + quoted(v) + ", 1, 'x', 'update_item', 'item', " + std::to_string(n) +
              ", NULL, NULL)";
     },
     [](int k) { return "2026-02-" + std::string(k % 28 < 9 ? "0" : "") + std::to_string(1 + k % 28) + "T10:00:00Z"; }},
};

constexpr int kSeeded = 150;
constexpr int kLimit = 7;

class ListingWritersTest : public LedgerTest, public ::testing::WithParamInterface<ListingCase> {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    // Rows of the listing itself, many on one key value so the order falls to the id.
    if (GetParam().removable) exec_sql("DELETE FROM " + std::string(GetParam().table));
    item_ = item("I", 0, true, std::nullopt, "N100");
    for (int k = 0; k < kSeeded; ++k) exec_sql(GetParam().insert(GetParam().seed_value(k), 1000 + k, item_));
    for (const auto& id : ids_in_table()) initial_.insert(id);
  }

  std::set<std::int64_t> ids_in_table() {
    std::set<std::int64_t> out;
    std::istringstream rows(all_rows(std::string("SELECT id FROM ") + GetParam().table));
    for (std::string line; std::getline(rows, line);) out.insert(std::stoll(line));
    return out;
  }

  Json window(Json args) {
    args["limit"] = kLimit;
    args["actorRole"] = "admin";
    return ok(GetParam().command, args);
  }
  Json key_of(const Json& row) { return {{GetParam().key_member, row[GetParam().key_member]}, {"id", row["id"]}}; }

  // Inserts a row before every other in the listing's order (top) or after (bottom); its id.
  std::int64_t insert(bool top) {
    ++written_;
    exec_sql(GetParam().insert(top ? GetParam().top(written_) : GetParam().bottom(written_), written_, item_));
    return last_id(GetParam().table);
  }
  // Removes a row where the listing allows it; whether it did.
  bool remove(std::int64_t id) {
    if (!GetParam().removable) return false;
    exec_sql("DELETE FROM " + std::string(GetParam().table) + " WHERE id = " + std::to_string(id));
    return true;
  }

  // Whether `b` follows `a` in the listing's order.
  bool follows(const Json& a, const Json& b) const {
    const auto va = a[GetParam().key_member].get<std::string>(), vb = b[GetParam().key_member].get<std::string>();
    const auto ia = a["id"].get<std::int64_t>(), ib = b["id"].get<std::int64_t>();
    const bool after = va != vb ? va < vb : ia < ib;
    return GetParam().descending ? !after : after;
  }

  // The rows read by a scroll, checked: each once, in the listing's order.
  void expect_in_order_once(const std::vector<Json>& rows) {
    std::set<std::int64_t> seen;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_TRUE(seen.insert(rows[k]["id"].get<std::int64_t>()).second) << "row " << rows[k]["id"] << " shown twice";
      if (k > 0) EXPECT_TRUE(follows(rows[k - 1], rows[k])) << "out of order at " << k;
    }
  }

  // Scrolls the whole listing a window at a time, down from the top after
  // keys or up from the end (a jump of the scrollbar) before keys; between every
  // two reads a row is added at each end and one removed on each side of the
  // reader's place. Checks what was shown against what was written.
  void scroll_beside_writes(bool down) {
    std::vector<Json> rows;  // top to bottom, as shown
    std::set<std::int64_t> removed_ahead, added_ahead, added_behind;
    const std::int64_t total = window({{"offset", 0}})["total"];
    Json answer = window({{"offset", down ? 0 : total - kLimit}});
    while (true) {
      if (down) {
        rows.insert(rows.end(), answer["rows"].begin(), answer["rows"].end());
      } else {
        rows.insert(rows.begin(), answer["rows"].begin(), answer["rows"].end());
      }
      if (answer["rows"].size() < static_cast<std::size_t>(kLimit)) break;
      std::set<std::int64_t> seen;
      for (const Json& r : rows) seen.insert(r["id"].get<std::int64_t>());
      // One removed behind the reader, one ahead (an initial row not yet read).
      remove(rows[rows.size() / 2]["id"]);
      for (std::int64_t id : ids_in_table()) {
        if (initial_.count(id) && !seen.count(id) && id % 3 == (down ? 0 : 1)) {
          if (remove(id)) removed_ahead.insert(id);
          break;
        }
      }
      (down ? added_behind : added_ahead).insert(insert(true));
      (down ? added_ahead : added_behind).insert(insert(false));
      answer = down ? window({{"afterKey", key_of(rows.back())}, {"offset", 0}})
                    : window({{"beforeKey", key_of(rows.front())}, {"offset", 0}});
    }
    expect_in_order_once(rows);
    std::set<std::int64_t> shown;
    for (const Json& r : rows) shown.insert(r["id"].get<std::int64_t>());
    for (std::int64_t id : initial_) {
      if (!removed_ahead.count(id)) EXPECT_TRUE(shown.count(id)) << "row " << id << " missed";
    }
    for (std::int64_t id : removed_ahead) EXPECT_FALSE(shown.count(id)) << "removed row " << id << " shown";
    for (std::int64_t id : added_ahead) EXPECT_TRUE(shown.count(id)) << "row " << id << " added ahead not shown";
    for (std::int64_t id : added_behind) EXPECT_FALSE(shown.count(id)) << "row " << id << " added behind shown";
    EXPECT_EQ(removed_ahead.empty(), !GetParam().removable);
    // The count shown is the listing's after the writes.
    EXPECT_EQ(window({{"offset", 0}})["total"], count_rows(GetParam().table));
  }

  std::int64_t item_ = 0;
  int written_ = 0;
  std::set<std::int64_t> initial_;
};

TEST_P(ListingWritersTest, ScrollingDownAfterKeysMissesAndRepeatsNothing) { scroll_beside_writes(true); }

TEST_P(ListingWritersTest, ScrollingUpBeforeKeysMissesAndRepeatsNothing) { scroll_beside_writes(false); }

// The same writes against a scroll by position show the fault the keys mend:
// rows added above the reader come back again, rows removed above are skipped.
TEST_P(ListingWritersTest, ScrollingByPositionUnderTheSameWritesGoesWrong) {
  std::vector<Json> rows;
  for (std::int64_t offset = 0;; offset += kLimit) {
    const Json answer = window({{"offset", offset}});
    for (const Json& r : answer["rows"]) rows.push_back(r);
    if (answer["rows"].size() < static_cast<std::size_t>(kLimit)) break;
    insert(true);
    insert(true);
  }
  std::map<std::int64_t, int> times;
  for (const Json& r : rows) ++times[r["id"].get<std::int64_t>()];
  EXPECT_TRUE(std::ranges::any_of(times, [](const auto& t) { return t.second > 1; }));
}

// A writer on its own thread and connection, as another workstation: the rows
// present throughout are each read once, in order, and the count ends current.
TEST_P(ListingWritersTest, AWriterBesideTheReaderLeavesEveryStandingRowReadOnce) {
  std::vector<std::int64_t> doomed;
  for (std::int64_t id : initial_) {
    if (id % 4 == 2 && GetParam().removable) doomed.push_back(id);
  }
  // The writer's work is bounded: on a loaded machine it may outrun the reader,
  // and rows added below faster than windows are read would keep the end away.
  constexpr std::size_t kWrites = 120;
  std::atomic<bool> stop{false}, done{false};
  std::atomic<int> writes{0};
  std::thread writer([&] {
    for (std::size_t k = 0; k < kWrites && !stop.load(); ++k) {
      const int n = 5000 + static_cast<int>(k);
      exec_sql(GetParam().insert(k % 2 ? GetParam().top(n) : GetParam().bottom(n), n, item_));
      if (k < doomed.size()) remove(doomed[k]);
      writes.fetch_add(1);
    }
    done = true;
  });
  std::vector<Json> rows;
  Json answer = window({{"offset", 0}});
  while (true) {
    for (const Json& r : answer["rows"]) rows.push_back(r);
    if (answer["rows"].size() < static_cast<std::size_t>(kLimit)) break;
    // Each window waits for at least one write after the one before it.
    const int before = writes.load();
    while (writes.load() == before && !done.load()) std::this_thread::yield();
    answer = window({{"afterKey", key_of(rows.back())}, {"offset", 0}});
  }
  stop = true;
  writer.join();
  expect_in_order_once(rows);
  std::set<std::int64_t> shown;
  for (const Json& r : rows) shown.insert(r["id"].get<std::int64_t>());
  const std::set<std::int64_t> doomed_set(doomed.begin(), doomed.end());
  for (std::int64_t id : initial_) {
    if (!doomed_set.count(id)) EXPECT_TRUE(shown.count(id)) << "row " << id << " missed";
  }
  EXPECT_EQ(window({{"offset", 0}})["total"], count_rows(GetParam().table));
}

INSTANTIATE_TEST_SUITE_P(Listings, ListingWritersTest, ::testing::ValuesIn(kListings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qalvex::testing
