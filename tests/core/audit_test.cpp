// The audit trail: one row per change, sign-in, failed sign-in and sign-out,
// written in the call's own transaction; and its administrator's listing.
#include <set>

#include "people/audit.h"
#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

// What every case starts from: a signed-in administrator, a catalogue with a
// used lot and a spare one, an employee, a stocktake with one line counted and
// a second one still a draft.
struct World {
  // The ids are filled in by AuditTest::SetUp once the records exist. The case tables are built
  // before any test runs, so they hold functions that take a World instead of fixed ids.
  std::int64_t admin = 0;
  std::int64_t tech = 0;
  // The session of the plain employee, passed to call_as where a case has to act without the
  // administrator's rights.
  std::string tech_token;
  std::int64_t category = 0;
  std::int64_t supplier = 0;
  std::int64_t item = 0;
  std::int64_t batch = 0;  // 10 received, 2 issued
  std::int64_t issue = 0;
  std::int64_t spare_batch = 0;  // another item's lot, never used
  std::int64_t unused_item = 0;  // no lots, no movements
  std::int64_t stocktake = 0;    // item counted at 9 (8 on hand)
  std::int64_t counted_line = 0;
  std::int64_t open_line = 0;  // the spare item's line, not counted
  std::int64_t draft_stocktake = 0;
};

// One audit_log row as the tests compare it. A NULL before_json or after_json becomes a JSON null,
// so a check for null on the whole side means nothing was recorded there.
struct Entry {
  std::int64_t id = 0;
  std::string at;
  std::optional<std::int64_t> employee_id;
  std::optional<std::string> employee_name;
  std::string kind;
  std::string record_type;
  // Empty for rows that concern no single numbered record: the settings, the organization and a
  // failed sign-in.
  std::optional<std::int64_t> record_id;
  Json before;
  Json after;
};

// Builds the World anew for each test through the ordinary commands, then gives the tests a way to
// mark the end of the trail and read what was added after it.
class AuditTest : public StockTest {
 protected:
  // The order matters: items come before their lots, lots before the issue, and all three items
  // before the stocktakes, whose lines are looked up or counted on later.
  void SetUp() override {
    StockTest::SetUp();
    // Found by role, so this relies on the base fixture having left one administrator.
    w_.admin = scalar_int("SELECT id FROM employees WHERE role = 'admin'");
    w_.tech_token = add_employee("tech");
    w_.tech = scalar_int("SELECT id FROM employees WHERE name = 'tech'");
    w_.category = ok("create_category", {{"input", {{"name", "Reagents"}}}})["id"].get<std::int64_t>();
    w_.supplier = make_supplier("Alpha");
    // The item starts with minimum stock 0 and a category. UpdateItem needs both: it checks 0
    // turning into 3, and the category turning into null when the input leaves it out.
    w_.item = make_item("A1", 0, w_.category);
    // Receiving 10 here and issuing 2 below leaves 8 on hand, the starting quantity in the
    // UpdateBatch, AdjustStock and NothingToAdjust cases.
    w_.batch = receive(w_.item, 10, "2027-01-01", "2026-01-01", "L1");
    Result issued = issue(w_.item, 2, w_.batch);
    EXPECT_TRUE(issued.ok) << issued.error;
    // The command answers with a list of movements. The issue names its lot, and the first
    // movement is the one the movement cases change and delete.
    w_.issue = issued.value[0]["id"].get<std::int64_t>();
    // Kept local because the cases reach this item only through its lot and its stocktake line.
    // Nothing is issued from the lot, which is why delete_batch accepts it while it refuses the
    // used one.
    const std::int64_t spare_item = make_item("B1");
    w_.spare_batch = receive(spare_item, 5, "", "2026-01-01", "L2");
    // Must exist before the stocktakes are created: DeleteStocktake reads a third line at /lines/2
    // and expects its system_qty to be 0, as this item has no stock.
    w_.unused_item = make_item("C1");
    w_.stocktake = ok("create_stocktake", {{"date", "2026-03-10"}})["id"].get<std::int64_t>();
    w_.counted_line = line_of(w_.stocktake, w_.item);
    w_.open_line = line_of(w_.stocktake, spare_item);
    // Counting 9 against 8 on hand is what gives ApplyStocktake its correction of +1. The spare
    // item's line stays uncounted, so UpdateStocktakeLine can see counted_qty go from null to 7.
    ok("update_stocktake_line", {{"input", {{"line_id", w_.counted_line}, {"counted_qty", 9}}}});
    // A separate draft with no counts, so deleting a stocktake and applying one do not depend on
    // the same record.
    w_.draft_stocktake = ok("create_stocktake", {{"date", "2026-03-10"}})["id"].get<std::int64_t>();
  }

  // Creating a stocktake is used here only for its own id, so a line is found by the pair of
  // stocktake and item.
  std::int64_t line_of(std::int64_t stocktake, std::int64_t item) {
    return scalar_int("SELECT id FROM stocktake_lines WHERE stocktake_id = " + std::to_string(stocktake) +
                      " AND item_id = " + std::to_string(item));
  }

  // Taken just before the call under test, as a mark that leaves out the rows SetUp caused. An
  // empty log gives 0, and entries_after(0) then returns the whole trail.
  std::int64_t last_audit_id() { return scalar_int("SELECT COALESCE(MAX(id), 0) FROM audit_log"); }

  // The rows written after row `after`, oldest first, read from the table itself.
  std::vector<Entry> entries_after(std::int64_t after) {
    // Declared before the statement, so the statement is destroyed first and the lock is released
    // last.
    auto db = app_->lock();
    auto st = db->prepare(
        "SELECT id, at, employee_id, employee_name, kind, record_type, record_id, before_json, after_json "
        "FROM audit_log WHERE id > ?1 ORDER BY id");
    // The comparison is strict: with the mark at 12, reading starts at row 13.
    st.bind(1, after);
    std::vector<Entry> out;
    while (st.step()) {
      // The indexes follow the SELECT list, so a column added in the middle shifts them all. The
      // two JSON columns are tested for NULL first, and only stored text is parsed.
      out.push_back({st.get_int(0), st.get_text(1), st.get_opt_int(2), st.get_opt_text(3), st.get_text(4),
                     st.get_text(5), st.get_opt_int(6),
                     st.is_null(7) ? Json(nullptr) : Json::parse(st.get_text(7)),
                     st.is_null(8) ? Json(nullptr) : Json::parse(st.get_text(8))});
    }
    return out;
  }

  World w_;
};

// Used for two separate things in a case: whose session makes the call, and which employee the row
// must name. They differ for Login, which is called by Nobody but recorded against Tech.
enum class As { Admin, Tech, Nobody };

// A member of the row's before or after, by JSON pointer; "" is the whole value.
struct Check {
  // The text "before" picks the earlier state; any other text picks the later one.
  const char* side;
  // The member must be present even when null is expected, so a pointer to an absent member fails
  // the test.
  const char* pointer;
  // Numbers compare by value, so 3 equals 3.0, but the number 30 does not equal the text "30".
  Json expected;
};

// One command call and the single row it must leave. A new kind of change is covered by adding an
// entry to the table below.
struct KindCase {
  const char* name;
  const char* command;
  As caller;
  // A plain function pointer, so the lambdas in the table cannot capture anything; whatever they
  // need comes from the World or from namespace scope.
  Json (*args)(const World&);
  // False for the failed sign-ins, which still have to leave a row.
  bool succeeds;
  const char* kind;
  const char* record_type;
  // Also receives the call's result, because a newly registered employee's id is not known until
  // the call has answered.
  std::optional<std::int64_t> (*record_id)(const World&, const Json& result);
  As actor;  // Nobody: no employee on the row
  std::vector<Check> checks;
};

// Kept at namespace scope so that the lambdas below can use it without a capture.
const Json kAdmin = "admin";

// Each entry runs against a fresh World, so entries may delete or change the same record without
// affecting one another. The checks name the members that matter; an empty pointer compares the
// complete value, which also proves that nothing else was recorded.
static const KindCase kKindCases[] = {
    {"UpdateCategory", "update_category", As::Admin,
     [](const World& w) -> Json { return {{"id", w.category}, {"input", {{"name", "Kits"}}}, {"actorRole", kAdmin}}; },
     true, "update_category", "category", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.category; },
     As::Admin, {{"before", "/name", "Reagents"}, {"after", "/name", "Kits"}}},
    {"DeleteCategory", "delete_category", As::Admin,
     [](const World& w) -> Json { return {{"id", w.category}, {"actorRole", kAdmin}}; },
     true, "delete_category", "category", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.category; },
     As::Admin, {{"before", "/name", "Reagents"}, {"after", "", nullptr}}},
    {"UpdateSupplier", "update_supplier", As::Admin,
     [](const World& w) -> Json {
       // The name is sent unchanged and only the phone is new, so the row must show the phone
       // going from null to "0100" with the name still in place.
       return {{"id", w.supplier}, {"input", {{"name", "Alpha"}, {"phone", "0100"}}}, {"actorRole", kAdmin}};
     },
     true, "update_supplier", "supplier", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.supplier; },
     As::Admin, {{"before", "/phone", nullptr}, {"after", "/phone", "0100"}, {"after", "/name", "Alpha"}}},
    {"DeleteSupplier", "delete_supplier", As::Admin,
     [](const World& w) -> Json { return {{"id", w.supplier}, {"actorRole", kAdmin}}; },
     true, "delete_supplier", "supplier", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.supplier; },
     As::Admin, {{"before", "/name", "Alpha"}, {"after", "", nullptr}}},
    {"UpdateItem", "update_item", As::Admin,
     [](const World& w) -> Json {
       // The input has no category_id, and the check expects null afterwards: an update replaces
       // the whole item and does not keep what was left out.
       return {{"id", w.item},
               {"input", {{"code", "A2"}, {"name", "Item A"}, {"unit", "box"}, {"min_stock", 3}}},
               {"actorRole", kAdmin}};
     },
     true, "update_item", "item", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.item; },
     As::Admin,
     {{"before", "/code", "A1"}, {"after", "/code", "A2"}, {"before", "/min_stock", 0.0}, {"after", "/min_stock", 3.0},
      {"after", "/category_id", nullptr}}},
    {"SetItemActive", "set_item_active", As::Admin,
     [](const World& w) -> Json { return {{"id", w.item}, {"isActive", false}, {"actorRole", kAdmin}}; },
     true, "set_item_active", "item", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.item; },
     As::Admin, {{"before", "/is_active", 1}, {"after", "/is_active", 0}}},
    {"DeleteItem", "delete_item", As::Admin,
     [](const World& w) -> Json { return {{"id", w.unused_item}, {"actorRole", kAdmin}}; },
     true, "delete_item", "item", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.unused_item; },
     As::Admin, {{"before", "/code", "C1"}, {"after", "", nullptr}}},
    {"UpdateBatch", "update_batch", As::Admin,
     [](const World& w) -> Json {
       // The quantity sent is the amount received, while the row records the amount on hand. With
       // 2 issued, 10 received reads as 8 before, and 12 received reads as 10 after.
       return {{"id", w.batch},
               {"input",
                {{"lot_number", "L1b"}, {"expiry_date", "2027-06-01"}, {"quantity", 12}, {"unit_cost", 2.5},
                 {"received_date", "2026-01-01"}}},
               {"actorRole", kAdmin}};
     },
     true, "update_batch", "batch", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.batch; },
     As::Admin,
     {{"before", "/lot_number", "L1"}, {"after", "/lot_number", "L1b"}, {"before", "/quantity", 8.0},
      {"after", "/quantity", 10.0}, {"after", "/expiry_date", "2027-06-01"}}},
    {"DeleteBatchWithItsMovements", "delete_batch", As::Admin,
     [](const World& w) -> Json { return {{"id", w.spare_batch}, {"actorRole", kAdmin}}; },
     true, "delete_batch", "batch", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.spare_batch; },
     As::Admin,
     {{"before", "/lot_number", "L2"}, {"before", "/quantity", 5.0}, {"before", "/movements/0/type", "in"},
      {"before", "/movements/0/quantity", 5.0}, {"after", "", nullptr}}},
    {"AdjustStock", "adjust_stock", As::Admin,
     [](const World& w) -> Json {
       // The new quantity is the level to reach, not a difference: 8 becomes 3. The row is filed
       // under the lot, not under the movement that makes up the gap.
       return {{"input", {{"item_id", w.item}, {"batch_id", w.batch}, {"new_quantity", 3}}}, {"actorRole", kAdmin}};
     },
     true, "adjust_stock", "batch", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.batch; },
     As::Admin, {{"before", "/quantity", 8.0}, {"after", "/quantity", 3.0}}},
    {"UpdateMovement", "update_movement", As::Admin,
     [](const World& w) -> Json {
       // The input gives a positive amount, but an outgoing movement is recorded with a minus
       // sign, so 2 corrected to 1 reads as -2 and then -1.
       return {{"id", w.issue}, {"input", {{"quantity", 1}, {"date", "2026-03-08"}}}, {"actorRole", kAdmin}};
     },
     true, "update_movement", "movement", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.issue; },
     As::Admin,
     {{"before", "/quantity", -2.0}, {"after", "/quantity", -1.0}, {"before", "/date", "2026-03-09"},
      {"after", "/date", "2026-03-08"}}},
    {"DeleteMovement", "delete_movement", As::Admin,
     [](const World& w) -> Json { return {{"id", w.issue}, {"actorRole", kAdmin}}; },
     true, "delete_movement", "movement", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.issue; },
     As::Admin, {{"before", "/type", "out"}, {"before", "/quantity", -2.0}, {"after", "", nullptr}}},
    {"UpdateStocktakeLine", "update_stocktake_line", As::Tech,
     [](const World& w) -> Json { return {{"input", {{"line_id", w.open_line}, {"counted_qty", 7}, {"notes", "shelf 2"}}}}; },
     true, "update_stocktake_line", "stocktake_line",
     [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.open_line; }, As::Tech,
     {{"before", "/counted_qty", nullptr}, {"after", "/counted_qty", 7.0}, {"after", "/notes", "shelf 2"},
      {"before", "/system_qty", 5.0}}},
    {"ApplyStocktake", "apply_stocktake", As::Admin,
     [](const World& w) -> Json { return {{"id", w.stocktake}, {"actorRole", kAdmin}}; },
     true, "apply_stocktake", "stocktake", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.stocktake; },
     As::Admin,
     {{"before", "/status", "draft"}, {"after", "/status", "applied"}, {"before", "/corrections", Json::array()},
      {"after", "/corrections/0/quantity", 1.0}, {"after", "/lines/0/counted_qty", 9.0}}},
    {"DeleteStocktake", "delete_stocktake", As::Admin,
     [](const World& w) -> Json { return {{"id", w.draft_stocktake}, {"actorRole", kAdmin}}; },
     true, "delete_stocktake", "stocktake",
     [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.draft_stocktake; }, As::Admin,
     {{"before", "/status", "draft"}, {"before", "/lines/2/system_qty", 0.0}, {"after", "", nullptr}}},
    {"UpdateSettings", "update_settings", As::Admin,
     [](const World&) -> Json {
       // The day counts are sent as numbers and recorded as text, which is why the checks compare
       // with "30" and "7". The argument names also differ from the recorded ones, such as
       // expiryWarningDays and expiry_warning_days.
       return {{"currency", "USD"}, {"expiryWarningDays", 30}, {"expiryDangerDays", 7}, {"actorRole", kAdmin}};
     },
     true, "update_settings", "settings", [](const World&, const Json&) -> std::optional<std::int64_t> { return std::nullopt; },
     As::Admin,
     {{"before", "/expiry_warning_days", "60"}, {"after", "/expiry_warning_days", "30"}, {"after", "/currency", "USD"},
      {"after", "/expiry_danger_days", "7"}}},
    {"UpdateOrganization", "update_organization", As::Admin,
     [](const World&) -> Json { return {{"data", {{"name", "Central Lab"}, {"phone", "0100"}}}, {"actorRole", kAdmin}}; },
     true, "update_organization", "organization",
     [](const World&, const Json&) -> std::optional<std::int64_t> { return std::nullopt; }, As::Admin,
     {{"before", "", nullptr}, {"after", "", {{"name", "Central Lab"}, {"phone", "0100"}}}}},
    {"RegisterEmployee", "register_employee", As::Admin,
     [](const World&) -> Json {
       // The whole later state is compared, so a row holding anything besides name and role, such
       // as something derived from the password, would fail.
       return {{"input", {{"username", "tech2"}, {"password", "pass5678"}}}, {"role", "employee"}, {"actorRole", kAdmin}};
     },
     true, "register_employee", "employee",
     [](const World&, const Json& result) -> std::optional<std::int64_t> { return result["id"].get<std::int64_t>(); },
     As::Admin, {{"before", "", nullptr}, {"after", "", {{"name", "tech2"}, {"role", "employee"}}}}},
    {"UpdateEmployeeRole", "update_employee", As::Admin,
     [](const World& w) -> Json {
       // Name, role and password go in one call and give one row. The new password appears only as
       // the flag pass_changed, and the session it ended is listed by a time, not by its token.
       return {{"id", w.tech}, {"name", "tech"}, {"newPassword", "newpass9"}, {"role", "admin"}, {"actorRole", kAdmin}};
     },
     true, "update_employee", "employee", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.tech; },
     As::Admin, {{"before", "", {{"name", "tech"}, {"role", "employee"}}},
                {"after", "", {{"name", "tech"}, {"role", "admin"}, {"pass_changed", true},
                               {"sessions_ended", {"2026-03-10 00:00:00"}}}}}},
    {"DeleteEmployee", "delete_employee", As::Admin,
     [](const World& w) -> Json { return {{"id", w.tech}, {"actorRole", kAdmin}}; },
     true, "delete_employee", "employee", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.tech; },
     As::Admin, {{"before", "", {{"name", "tech"}, {"role", "employee"}}}, {"after", "", nullptr}}},
    {"Login", "login", As::Nobody,
     [](const World&) -> Json { return {{"input", {{"username", "tech"}, {"password", "pass1234"}}}}; },
     true, "login", "session", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.tech; },
     As::Tech, {{"before", "", nullptr}, {"after", "", {{"name", "tech"}, {"role", "employee"}}}}},
    {"Logout", "logout", As::Tech, [](const World&) -> Json { return Json::object(); },
     true, "logout", "session", [](const World& w, const Json&) -> std::optional<std::int64_t> { return w.tech; },
     As::Tech, {{"before", "", {{"name", "tech"}, {"role", "employee"}}}, {"after", "", nullptr}}},
    {"LoginWrongPassword", "login", As::Nobody,
     [](const World&) -> Json { return {{"input", {{"username", "tech"}, {"password", "wrong-one"}}}}; },
     false, "login_failed", "session", [](const World&, const Json&) -> std::optional<std::int64_t> { return std::nullopt; },
     As::Nobody, {{"before", "", nullptr}, {"after", "", {{"username", "tech"}}}}},
    // A name that matches no account is kept as a digest of the trimmed name, never as typed.
    {"LoginUnknownNameAsDigest", "login", As::Nobody,
     [](const World&) -> Json { return {{"input", {{"username", " nobody "}, {"password", "pass1234"}}}}; },
     false, "login_failed", "session", [](const World&, const Json&) -> std::optional<std::int64_t> { return std::nullopt; },
     As::Nobody, {{"after", "", {{"unknown_username_sha256", "6382b3cc881412b77bfcaeed026001c00d9e3025e66c20f6e7e92f079851462a"}}}}},
    {"LoginLongUnknownNameAsDigest", "login", As::Nobody,
     [](const World&) -> Json { return {{"input", {{"username", std::string(1500, 'n')}, {"password", "pass1234"}}}}; },
     false, "login_failed", "session", [](const World&, const Json&) -> std::optional<std::int64_t> { return std::nullopt; },
     As::Nobody, {{"after", "", {{"unknown_username_sha256", "d1afd56b9db5e9815b9177579bc10049f5e2ea77c6f90be2c9f80976d7ccad38"}}}}},
    // A known name with a wrong password is kept as the account's name.
    {"LoginPaddedKnownName", "login", As::Nobody,
     [](const World&) -> Json { return {{"input", {{"username", "   tech   "}, {"password", "wrong-one"}}}}; },
     false, "login_failed", "session", [](const World&, const Json&) -> std::optional<std::int64_t> { return std::nullopt; },
     As::Nobody, {{"before", "", nullptr}, {"after", "", {{"username", "tech"}}}}},
};

// AuditTest is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base with it.
class AuditKindTest : public AuditTest, public ::testing::WithParamInterface<KindCase> {
 protected:
  // No value means the call is made without a session, as a sign-in is.
  std::optional<std::string> token_of(As as) {
    if (as == As::Admin) return token_;
    if (as == As::Tech) return w_.tech_token;
    return std::nullopt;
  }
};

// Marks the trail, makes the call, then compares the one new row with the case: first the fixed
// columns, then the employee, then the chosen members of both states.
TEST_P(AuditKindTest, WritesOneRowWithTheRecordBeforeAndAfter) {
  const KindCase& c = GetParam();
  // Has to come after SetUp and before the call, since SetUp's own changes have written rows too.
  const std::int64_t last = last_audit_id();
  Result r = call_as(token_of(c.caller), c.command, c.args(w_));
  // Compared with the expected outcome and not simply with true, because the failed sign-ins pass
  // through here as well.
  ASSERT_EQ(r.ok, c.succeeds) << r.error;

  const auto rows = entries_after(last);
  // Two rows for one call would be as wrong as none. The test stops here on a mismatch, as taking
  // the first element of an empty vector is undefined.
  ASSERT_EQ(rows.size(), 1u);
  const Entry& e = rows[0];
  // The tests run on a fixed clock, so the moment can be compared exactly.
  EXPECT_EQ(e.at, "2026-03-10T00:00:00Z");
  EXPECT_EQ(e.kind, c.kind);
  EXPECT_EQ(e.record_type, c.record_type);
  // Worked out after the call because RegisterEmployee reads the id from the result.
  EXPECT_EQ(e.record_id, c.record_id(w_, r.value));
  switch (c.actor) {
    case As::Admin:
      EXPECT_EQ(e.employee_id, w_.admin);
      // The World does not keep the administrator's name, so it is read back. all_rows ends each
      // column with a bar and each row with a line break, which are added to the recorded name to
      // match.
      EXPECT_EQ(e.employee_name.value_or("") + "|\n",
                all_rows("SELECT name FROM employees WHERE id = " + std::to_string(w_.admin)));
      break;
    case As::Tech:
      EXPECT_EQ(e.employee_id, w_.tech);
      EXPECT_EQ(e.employee_name, std::optional<std::string>("tech"));
      break;
    case As::Nobody:
      // A failed sign-in must not be credited to the account whose name was typed, even when that
      // account exists.
      EXPECT_EQ(e.employee_id, std::nullopt);
      EXPECT_EQ(e.employee_name, std::nullopt);
      break;
  }
  for (const Check& check : c.checks) {
    // The string_view makes this a comparison of text; two const char pointers would be compared
    // by address.
    const Json& side = std::string_view(check.side) == "before" ? e.before : e.after;
    const Json::json_pointer pointer(check.pointer);
    // Tells a member that is null from one that is missing, and stops before at(), which throws
    // for a missing member. The empty pointer is present even when the whole side is null.
    ASSERT_TRUE(side.contains(pointer)) << check.side << check.pointer << " in " << side.dump();
    EXPECT_EQ(side.at(pointer), check.expected) << check.side << check.pointer;
  }
}

// The case's name becomes the end of the test's name, so names must be unique and free of spaces
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Kinds, AuditKindTest, ::testing::ValuesIn(kKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first account signs itself in: its row names it as the employee.
class AuditFirstAccountTest : public AppTest {};

// Called without a session and without a role; the account must still come out as an
// administrator.
TEST_F(AuditFirstAccountTest, IsRecordedAgainstItself) {
  Result r = call_as(std::nullopt, "register_employee", {{"input", {{"username", "boss"}, {"password", "secret12"}}}});
  ASSERT_TRUE(r.ok) << r.error;
  // Selects without a condition, so the comparison also proves that this is the only row in the
  // log.
  const std::string row = all_rows("SELECT employee_id, employee_name, kind, record_id, before_json, after_json FROM audit_log");
  const std::string id = std::to_string(r.value["id"].get<std::int64_t>());
  // The same id stands first as the employee who acted and again as the record that was created.
  // all_rows shows the NULL before_json as null.
  EXPECT_EQ(row, id + "|boss|register_employee|" + id + "|null|{\"name\":\"boss\",\"role\":\"admin\"}|\n");
}

// Holds no expected error text, since the test is about the trail and not about the answer.
struct RefusalCase {
  const char* name;
  const char* command;
  As caller;
  Json (*args)(const World&);
};

// The refusals rest on the World: the first item and its lot have movements, the name tech is
// taken, and id 999 belongs to no record.
static const RefusalCase kRefusalCases[] = {
    {"NotAnAdministrator", "update_category", As::Tech,
     [](const World& w) -> Json { return {{"id", w.category}, {"input", {{"name", "Kits"}}}, {"actorRole", "employee"}}; }},
    {"EmptyItemCode", "update_item", As::Admin,
     [](const World& w) -> Json {
       // The code is a single space while the other fields are filled in, so the blank code is
       // what the case turns on.
       return {{"id", w.item}, {"input", {{"code", " "}, {"name", "x"}, {"unit", "box"}, {"min_stock", 0}}},
               {"actorRole", kAdmin}};
     }},
    {"ItemWithMovements", "delete_item", As::Admin,
     [](const World& w) -> Json { return {{"id", w.item}, {"actorRole", kAdmin}}; }},
    {"UsedLot", "delete_batch", As::Admin, [](const World& w) -> Json { return {{"id", w.batch}, {"actorRole", kAdmin}}; }},
    {"NothingToAdjust", "adjust_stock", As::Admin,
     [](const World& w) -> Json {
       // 8 is what is already on hand after receiving 10 and issuing 2, so there is no difference
       // to book.
       return {{"input", {{"item_id", w.item}, {"batch_id", w.batch}, {"new_quantity", 8}}}, {"actorRole", kAdmin}};
     }},
    {"MissingRecord", "update_employee", As::Admin,
     [](const World&) -> Json { return {{"id", 999}, {"name", "x"}, {"actorRole", kAdmin}}; }},
    {"NameTaken", "register_employee", As::Admin,
     [](const World&) -> Json { return {{"input", {{"username", "tech"}, {"password", "pass1234"}}}, {"actorRole", kAdmin}}; }},
    {"LoginWithoutInput", "login", As::Nobody, [](const World&) -> Json { return Json::object(); }},
    {"LoginShortOfArguments", "login", As::Nobody,
     [](const World&) -> Json { return {{"input", {{"username", "tech"}}}}; }},
    {"LogoutWithoutSession", "logout", As::Nobody, [](const World&) -> Json { return Json::object(); }},
    {"DeleteMissingCategory", "delete_category", As::Admin,
     [](const World&) -> Json { return {{"id", 999}, {"actorRole", kAdmin}}; }},
};

class AuditRefusalTest : public AuditTest, public ::testing::WithParamInterface<RefusalCase> {};

// A refused call writes no row; neither do a sign-out without a session and a
// deletion that found nothing to delete.
TEST_P(AuditRefusalTest, WritesNoRow) {
  const RefusalCase& c = GetParam();
  const std::int64_t last = last_audit_id();
  // The employee's token is wrapped in an optional because a string and nullopt have no common
  // type for the conditional operator.
  const std::optional<std::string> token =
      c.caller == As::Admin ? token_ : c.caller == As::Tech ? std::optional<std::string>(w_.tech_token) : std::nullopt;
  // The result is left unchecked because not every case has to fail: signing out without a session
  // counts here only for leaving no row.
  call_as(token, c.command, c.args(w_));
  EXPECT_EQ(entries_after(last).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Refusals, AuditRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditTest, AFailedSignInIsKeptWhileItsCallChangesNothing) {
  // Taken before the attempts and compared afterwards, to show that a failed sign-in neither opens
  // nor ends a session.
  const std::string sessions = all_rows("SELECT token_hash FROM sessions ORDER BY token_hash");
  const std::int64_t last = last_audit_id();
  // Both attempts must get the same message, so the answer does not reveal whether the name
  // exists. The difference shows only in the trail.
  EXPECT_EQ(fail("login", {{"input", {{"username", "tech"}, {"password", "nope"}}}}),
            fail("login", {{"input", {{"username", "nobody"}, {"password", "nope"}}}}));
  // One row for each attempt, although both calls failed.
  EXPECT_EQ(entries_after(last).size(), 2u);
  EXPECT_EQ(all_rows("SELECT token_hash FROM sessions ORDER BY token_hash"), sessions);
}

// Goes past the commands and runs SQL directly, so the protection has to come from the database
// itself.
TEST_F(AuditTest, RowsCannotBeChangedOrRemoved) {
  const std::string before = all_rows("SELECT * FROM audit_log ORDER BY id");
  // With an empty log the statements below would have no row to touch, and the test would prove
  // nothing.
  ASSERT_NE(before, "");
  // Tries whole-table and single-row forms of both statements, and setting a column to NULL as
  // well as to another value.
  for (const char* sql : {"UPDATE audit_log SET kind = 'x'", "UPDATE audit_log SET after_json = NULL WHERE id = 1",
                          "DELETE FROM audit_log", "DELETE FROM audit_log WHERE id = 1"}) {
    EXPECT_THROW(exec_sql(sql), DbError) << sql;
  }
  EXPECT_EQ(all_rows("SELECT * FROM audit_log ORDER BY id"), before);
  // The only commands about the trail read it.
  std::vector<std::string> named;
  // Searches by name, so a new command with "audit" in its name fails the comparison below until
  // it is added to the list.
  for (const auto& name : registry_.names()) {
    if (name.find("audit") != std::string::npos) named.push_back(name);
  }
  EXPECT_EQ(named, (std::vector<std::string>{"export_audit_csv", "list_audit", "list_audit_window"}));
  // Read access is part of the promise: a command about the trail must not be registered as one
  // that writes.
  for (const auto& name : named) EXPECT_EQ(registry_.commands().at(name).db, DbAccess::Read) << name;
  // Listing must not itself add a row, so the log is compared once more after these two calls.
  ok("list_audit", {{"actorRole", "admin"}});
  ok("list_audit_window", {{"actorRole", "admin"}, {"limit", 1000}});
  EXPECT_EQ(all_rows("SELECT * FROM audit_log ORDER BY id"), before);
}

TEST_F(AuditTest, NoPasswordHashSaltOrTokenIsEverWritten) {
  // Chosen to be unlike any ordinary text in the log, so finding one there can only mean that it
  // was written.
  const char* kPasswords[] = {"Zq-first-pw", "Zq-second-pw", "Zq-wrong-pw"};
  // The steps take one account through registration, password change, sign-in, failed sign-in,
  // sign-out and deletion: six rows, the least the test later expects.
  ok("register_employee",
     {{"input", {{"username", "lab"}, {"password", kPasswords[0]}}}, {"role", "employee"}, {"actorRole", "admin"}});
  const std::int64_t lab = scalar_int("SELECT id FROM employees WHERE name = 'lab'");
  ok("update_employee", {{"id", lab}, {"name", "lab"}, {"newPassword", kPasswords[1]}, {"actorRole", "admin"}});
  // Uses the changed password. The token it returns is one of the values searched for and is
  // needed again for the sign-out.
  Result in = call_as(std::nullopt, "login", {{"input", {{"username", "lab"}, {"password", kPasswords[1]}}}});
  ASSERT_TRUE(in.ok) << in.error;
  call_as(std::nullopt, "login", {{"input", {{"username", "lab"}, {"password", kPasswords[2]}}}});
  std::vector<std::string> secrets(std::begin(kPasswords), std::end(kPasswords));
  secrets.push_back(*in.token);
  secrets.push_back(*token_);
  {
    // Read while the account and its session still exist, because the steps after this block
    // remove them. The inner scope gives the lock back before the next call.
    auto db = app_->lock();
    for (const char* sql : {"SELECT password_hash FROM employees", "SELECT salt FROM employees",
                            "SELECT token_hash FROM sessions"}) {
      auto st = db->prepare(sql);
      while (st.step()) secrets.push_back(st.get_text(0));
    }
  }
  call_as(in.token, "logout");
  ok("delete_employee", {{"id", lab}, {"actorRole", "admin"}});

  // All columns of all rows are joined into one text, so a value is found wherever it was written.
  const std::string trail = all_rows("SELECT * FROM audit_log");
  EXPECT_GE(entries_after(0).size(), 6u);
  for (const std::string& secret : secrets) {
    // An empty value would be found in any text and a very short one could match by chance, so the
    // length is checked before the search.
    ASSERT_GE(secret.size(), 8u);
    EXPECT_EQ(trail.find(secret), std::string::npos) << secret;
  }
  // Covers the names of recorded members too. This is why a password change is recorded as
  // pass_changed: a member called password_changed would fail here.
  for (const char* word : {"password", "hash", "salt", "token"}) EXPECT_EQ(trail.find(word), std::string::npos) << word;
}

// ---- the listing ----------------------------------------------------------

class AuditListTest : public AppTest {
 protected:
  // Writes rows straight into the table to control their times; the log accepts inserts and
  // refuses only changes and deletions.
  void SetUp() override {
    // The Employee case asks for employee 1 and expects this registration among the results, so
    // the administrator must receive that id.
    sign_in_admin();
    // Rows 2 and 3 share a moment, to test the order within it. Row 6 is inserted last but is the
    // oldest, so order by time and order by id disagree. Rows 4 and 5 lie one second apart on
    // either side of midnight.
    const char* rows[] = {
        "('2026-03-01T10:00:00Z', 1, 'a', 'update_item', 'item', 5, '{\"code\":\"A1\"}', '{\"code\":\"A2\"}')",
        "('2026-03-02T09:00:00Z', 2, 'b', 'delete_item', 'item', 6, '{\"code\":\"B1\"}', NULL)",
        "('2026-03-02T09:00:00Z', 1, 'a', 'update_item', 'item', 5, '{\"code\":\"A2\"}', '{\"code\":\"A3\"}')",
        "('2026-03-03T23:59:59Z', NULL, NULL, 'login_failed', 'session', NULL, NULL, '{\"username\":\"x\"}')",
        "('2026-03-04T00:00:00Z', 2, 'b', 'update_category', 'category', 5, '{\"name\":\"c\"}', '{\"name\":\"d\"}')",
        "('2026-02-28T12:00:00Z', 1, 'a', 'logout', 'session', 1, '{\"name\":\"a\"}', NULL)",
    };
    for (const char* values : rows) {
      exec_sql(std::string("INSERT INTO audit_log (at, employee_id, employee_name, kind, record_type, record_id, "
                           "before_json, after_json) VALUES ") +
               values);
    }
    // Ids as written: the admin's registration first, then the six rows above.
    first_ = scalar_int("SELECT MIN(id) FROM audit_log WHERE at < '2026-03-05'");
  }

  // The rows' ids as 1..6 in the order they were inserted above; 0 for the registration.
  std::vector<std::int64_t> listed(const Json& args) {
    // Works on a copy, as the case's arguments are const and the role has to be added.
    Json a = args;
    a["actorRole"] = "admin";
    std::vector<std::int64_t> out;
    for (const Json& e : ok("list_audit", a)) {
      const std::int64_t id = e["id"].get<std::int64_t>();
      // With first_ at 2, id 4 becomes row 3 and id 1, the registration, becomes 0.
      out.push_back(id >= first_ ? id - first_ + 1 : 0);
    }
    return out;
  }
  // The reverse of the numbering in listed: with first_ at 2, row 3 is id 4.
  std::int64_t id_of(int n) { return first_ + n - 1; }

  std::int64_t first_ = 0;
};

struct ListCase {
  const char* name;
  Json args;  // "beforeId" as the row's number 1..6
  // The order counts as well as the content; the listing must return exactly this sequence.
  std::vector<std::int64_t> rows;
};

// The order is newest first and, within one moment, highest id first, hence 3 before 2. A dateTo
// of 2026-03-03 keeps row 4 at 23:59:59 and drops row 5 at midnight. Record ids repeat between
// types: 5 alone finds rows 5, 3 and 1, and adding the type item drops row 5.
static const ListCase kListCases[] = {
    {"Unfiltered", Json::object(), {0, 5, 4, 3, 2, 1, 6}},
    {"From", {{"dateFrom", "2026-03-02"}}, {0, 5, 4, 3, 2}},
    {"ToIsInclusive", {{"dateTo", "2026-03-03"}}, {4, 3, 2, 1, 6}},
    {"OneDay", {{"dateFrom", "2026-03-02"}, {"dateTo", "2026-03-02"}}, {3, 2}},
    {"Employee", {{"employeeId", 1}}, {0, 3, 1, 6}},
    {"Kind", {{"kind", "update_item"}}, {3, 1}},
    {"RecordType", {{"recordType", "item"}}, {3, 2, 1}},
    {"Record", {{"recordType", "item"}, {"recordId", 5}}, {3, 1}},
    {"RecordIdAlone", {{"recordId", 5}}, {5, 3, 1}},
    {"KindFrom", {{"kind", "update_item"}, {"dateFrom", "2026-03-02"}}, {3}},
    {"NullFiltersKeepAll", {{"kind", nullptr}, {"limit", nullptr}, {"beforeId", nullptr}}, {0, 5, 4, 3, 2, 1, 6}},
    {"FirstWindow", {{"limit", 3}}, {0, 5, 4}},
    {"NextWindow", {{"limit", 3}, {"beforeId", 4}}, {3, 2, 1}},
    {"LastWindow", {{"limit", 3}, {"beforeId", 1}}, {6}},
    {"SameMomentByIdDescending", {{"beforeId", 3}}, {2, 1, 6}},
    {"WindowWithAFilter", {{"employeeId", 1}, {"beforeId", 3}}, {1, 6}},
    {"ZeroLimit", {{"limit", 0}}, {}},
    {"NegativeLimit", {{"limit", -4}}, {}},
};

class AuditListCaseTest : public AuditListTest, public ::testing::WithParamInterface<ListCase> {};

// A window continues from a row's place in the order, not from its id: before row 1 comes row 6,
// although its id is higher. With limit 3, the rows before 4 are 3, 2 and 1.
TEST_P(AuditListCaseTest, NewestFirstWithinTheFilters) {
  Json args = GetParam().args;
  // The table cannot know the real ids, so a row number is translated here. NullFiltersKeepAll
  // passes null, which has to reach the command unchanged.
  if (args.contains("beforeId") && args["beforeId"].is_number()) args["beforeId"] = id_of(args["beforeId"].get<int>());
  // The admin's registration carries the fixed clock's moment, 2026-03-10.
  EXPECT_EQ(listed(args), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Filters, AuditListCaseTest, ::testing::ValuesIn(kListCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuditListTest, EachEntryHasEveryColumnWithBeforeAndAfterAsValues) {
  // Two rows before row 5 are rows 4 and 3, which between them show a missing employee, record and
  // earlier state, and a row with every column filled.
  Json args = {{"actorRole", "admin"}, {"limit", 2}, {"beforeId", id_of(5)}};
  // Goes to the registry directly to get the answer as text, so that the order of the members and
  // the written nulls can be compared exactly.
  const Response r = registry_.invoke(*app_, "list_audit", args, Caller{token_});
  ASSERT_TRUE(r.ok) << r.error;
  // The states must appear as nested objects; passing on the stored text as a string would show
  // escaped quotes here.
  EXPECT_EQ(r.json, "[{\"id\":" + std::to_string(id_of(4)) +
                        ",\"at\":\"2026-03-03T23:59:59Z\",\"employee_id\":null,\"employee_name\":null,"
                        "\"kind\":\"login_failed\",\"record_type\":\"session\",\"record_id\":null,"
                        "\"before\":null,\"after\":{\"username\":\"x\"}},"
                        "{\"id\":" + std::to_string(id_of(3)) +
                        ",\"at\":\"2026-03-02T09:00:00Z\",\"employee_id\":1,\"employee_name\":\"a\","
                        "\"kind\":\"update_item\",\"record_type\":\"item\",\"record_id\":5,"
                        "\"before\":{\"code\":\"A2\"},\"after\":{\"code\":\"A3\"}}]");
}

TEST_F(AuditListTest, IsForAdministratorsOnly) {
  const std::string tech = add_employee("tech");
  // The claimed role makes no difference: an employee's session is refused even when the call says
  // admin.
  for (const char* role : {"employee", "admin"}) {
    Result r = call_as(tech, "list_audit", {{"actorRole", role}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, kAdminOnly) << role;
  }
  // Without any actorRole the call gets the same refusal.
  EXPECT_EQ(fail("list_audit"), kAdminOnly);
  // Without a session the call fails for that reason, whatever role it claims.
  Result nobody = call_as(std::nullopt, "list_audit", {{"actorRole", "admin"}});
  EXPECT_EQ(nobody.error, kSessionExpired);
}

// Every listing reads an index in its own order: no sort of the log in a temporary B-tree.
TEST_F(AuditListTest, EveryFilterReadsAnIndexWithoutSorting) {
  // Starts with the listing that has no filter, adds each switch alone and then three
  // combinations, eleven queries in all.
  std::vector<AuditListFilter> filters = {{}};
  // Pointers to the filter's bool members let one loop body switch on a different one each time. A
  // new member has to be added here to be covered.
  for (bool AuditListFilter::*on : {&AuditListFilter::from, &AuditListFilter::to, &AuditListFilter::employee,
                                    &AuditListFilter::kind, &AuditListFilter::record_type,
                                    &AuditListFilter::record_id, &AuditListFilter::before}) {
    AuditListFilter f;
    f.*on = true;
    filters.push_back(f);
  }
  // These pairs and triples stand for a record's history, the next window of one employee's rows,
  // and one kind within a period.
  filters.push_back({.record_type = true, .record_id = true});
  filters.push_back({.employee = true, .before = true});
  filters.push_back({.from = true, .to = true, .kind = true});
  for (const AuditListFilter& f : filters) {
    const std::string sql = audit_list_sql(f);
    // EXPLAIN QUERY PLAN describes the query without running it, so the parameters need no values.
    const std::string plan = all_rows("EXPLAIN QUERY PLAN " + sql);
    // Matches the start of the name, so any index whose name begins this way will do.
    EXPECT_NE(plan.find("INDEX idx_audit_log"), std::string::npos) << sql << "\n" << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
    // The bar is the column end that all_rows adds, so this finds only a bare scan of the table. A
    // walk along an index reads SCAN a USING INDEX and is allowed.
    EXPECT_EQ(plan.find("SCAN a|"), std::string::npos) << sql << "\n" << plan;
  }
  // A record's history reads its own index.
  EXPECT_NE(all_rows("EXPLAIN QUERY PLAN " + audit_list_sql({.record_type = true, .record_id = true}))
                .find("idx_audit_log_record"),
            std::string::npos);
}

}  // namespace
}  // namespace qalvex::testing
