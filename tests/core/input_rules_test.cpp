// Input the system must refuse before it is stored: unknown roles, names that
// are blank or look like another once invisible characters are left out,
// negative costs and minimums, numbers no laboratory reaches, and texts too
// long to be a name or a note.
#include <string>

#include "stock_fixture.h"
#include "text.h"

namespace qalvex::testing {
namespace {

// The marks are strings, not characters, so that they can be joined with + into the test texts; in
// UTF-8 each takes several bytes.
const std::string kRLM = "\u200F";
const std::string kZWJ = "\u200D";
const std::string kBOM = "\uFEFF";
// Built by count and character, because a literal "\0" converted to a string would stop at its
// first byte and come out empty.
const std::string kNUL(1, '\0');

// ---- names: invisible characters count as blank ---------------------------

struct CleanCase {
  const char* label;
  std::string text;
  std::string expected;
};

class CleanName : public ::testing::TestWithParam<CleanCase> {};

// Calls clean_name directly, without a command or a database, so a failure here points at the text
// rule and not at a caller of it.
TEST_P(CleanName, DropsInvisibleCharactersAndTrims) { EXPECT_EQ(clean_name(GetParam().text), GetParam().expected); }

// Dropping marks and trimming have to work together. In "invisible around blanks" the byte order
// mark and U+202C enclose the blanks, so a trim that ran first would stop at them and leave spaces
// around the x. In the last case U+2010 and U+2065 lie just outside the dropped ranges and stay,
// while U+200A is itself a space and goes from the edge like any blank.
const CleanCase kCleanCases[] = {
    {"plain", "مدير", "مدير"},
    {"trailing RLM", "مدير" + kRLM, "مدير"},
    {"ZWJ inside", "مد" + kZWJ + "ير", "مدير"},
    {"only invisible", kRLM + "\u200B" + "\u202E" + "\u2066" + kBOM, ""},
    {"NUL inside", "a" + kNUL + "b", "ab"},
    {"invisible around blanks", kBOM + "  x \u00A0" + "\u202C", "x"},
    {"every range end", "\u200B\u200F\u202A\u202E\u2066\u2069y", "y"},
    {"neighbours kept", "\u200A\u2010\u2065z", "\u2010\u2065z"},
};
INSTANTIATE_TEST_SUITE_P(Text, CleanName, ::testing::ValuesIn(kCleanCases),
                         [](const auto& info) {
                           std::string n = info.param.label;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "NUL inside" becomes "NUL_inside". The cast is needed
                           // because std::isalnum is undefined for a negative char.
                           for (char& c : n) if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

class InputRules : public StockTest {};

// A name made of invisible characters alone is blank, for every kind of name.
TEST_F(InputRules, InvisibleOnlyNamesAreRefusedAsBlank) {
  // Joined as std::string objects, so the closing NUL is counted in the length and reaches the
  // command.
  const std::string blank = kRLM + "\u200B" + kBOM + kNUL;
  EXPECT_EQ(fail("create_category", {{"input", {{"name", blank}}}}), "الرجاء إدخال اسم التصنيف");
  EXPECT_EQ(fail("create_supplier", {{"input", {{"name", blank}}}}), "الرجاء إدخال اسم المورد");
  // The other fields are valid, so the blank code is the one thing left to refuse.
  EXPECT_EQ(fail("create_item", {{"input", {{"code", blank}, {"name", "x"}, {"unit", "u"}, {"min_stock", 0}}}}),
            "الرجاء إدخال كود واسم الصنف");
  EXPECT_EQ(fail("register_employee",
                 {{"input", {{"username", blank}, {"password", "pass1234"}}}, {"actorRole", "admin"}}),
            "الرجاء إدخال اسم المستخدم");
  // Counts cannot be negative, so a sum of zero means each of the three tables is empty.
  EXPECT_EQ(count_rows("categories") + count_rows("suppliers") + count_rows("items"), 0);
  // The one row is the administrator's account, which was there before the refused registration.
  EXPECT_EQ(count_rows("employees"), 1);
}

// A look-alike of an existing name is that name: refused, or signed in as it.
TEST_F(InputRules, LookAlikeNamesAreTheSameName) {
  EXPECT_EQ(fail("register_employee",
                 {{"input", {{"username", "مدير" + kRLM}, {"password", "pass1234"}}}, {"actorRole", "admin"}}),
            "اسم المستخدم مستخدم بالفعل");
  // One mark stands before the name and one after it, and the password is the administrator's own,
  // so the login succeeds only if both marks are left out.
  Result in = call_as(std::nullopt, "login", {{"input", {{"username", kZWJ + "مدير" + kRLM}, {"password", "secret12"}}}});
  ASSERT_TRUE(in.ok) << in.error;
  EXPECT_EQ(in.value["name"], "مدير");

  // An account an earlier version stored with a mark in its name still signs in as typed.
  exec_sql("INSERT INTO employees (name, password_hash, salt, role) SELECT name || char(8207), password_hash, salt, "
           "'employee' FROM employees WHERE name = 'مدير'");
  // Character 8207 is U+200F, so the new row's name equals the typed text exactly, while the
  // cleaned text equals the administrator's name. Both rows share one hash and salt, so the
  // password fits either, and only the role tells which row was picked.
  Result old = call_as(std::nullopt, "login", {{"input", {{"username", "مدير" + kRLM}, {"password", "secret12"}}}});
  ASSERT_TRUE(old.ok) << old.error;
  EXPECT_EQ(old.value["role"], "admin") << "the cleaned name is the account first";
  // With the administrator renamed, no account has the cleaned name, and the same login must fall
  // back to the name as typed. The WHERE compares exactly, so the marked row keeps its name.
  exec_sql("UPDATE employees SET name = name || 'x' WHERE name = 'مدير'");
  old = call_as(std::nullopt, "login", {{"input", {{"username", "مدير" + kRLM}, {"password", "secret12"}}}});
  ASSERT_TRUE(old.ok) << old.error;
  EXPECT_EQ(old.value["role"], "employee");
  // Puts the accounts back to the single administrator before the checks on the other kinds of
  // name.
  exec_sql("DELETE FROM employees WHERE role = 'employee'");
  exec_sql("UPDATE employees SET name = 'مدير' WHERE name = 'مديرx'");

  ok("create_category", {{"input", {{"name", "كواشف"}}}});
  // The joiner sits inside the word, where trimming alone would not reach it.
  EXPECT_EQ(fail("create_category", {{"input", {{"name", "كوا" + kZWJ + "شف"}}}}), "هذا التصنيف موجود بالفعل");
  make_item("K-1");
  EXPECT_EQ(fail("create_item", {{"input", {{"code", "K-1" + kBOM}, {"name", "y"}, {"unit", "u"}, {"min_stock", 0}}}}),
            "كود الصنف مستخدم بالفعل");
  // No supplier has this name yet, so the command succeeds, and the reply shows that the cleaned
  // name is what it keeps rather than a form used only for comparing.
  const Json sup = ok("create_supplier", {{"input", {{"name", "مورد" + kNUL + kRLM}}}});
  EXPECT_EQ(sup["name"], "مورد");
}

// ---- roles --------------------------------------------------------------

struct RoleCase {
  const char* label;
  std::string role;
  bool accepted;
};

// The fixture already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in that base a second time.
class Roles : public AppTest, public ::testing::WithParamInterface<RoleCase> {
 protected:
  void SetUp() override { sign_in_admin(); }
};

TEST_P(Roles, OnlyTheTwoRolesAreStored) {
  const RoleCase& c = GetParam();
  // The role travels beside "input", not inside it. Name and password are valid, so the role alone
  // decides the outcome.
  Result made = call("register_employee",
                     {{"input", {{"username", "موظف"}, {"password", "pass1234"}}}, {"role", c.role}, {"actorRole", "admin"}});
  EXPECT_EQ(made.ok, c.accepted) << made.error;
  if (!c.accepted) {
    EXPECT_EQ(made.error, "الصلاحية يجب أن تكون مدير أو موظف");
    EXPECT_EQ(count_rows("employees"), 1);
  }
  // The same rule when an existing account's role is changed.
  const Json other = ok("register_employee", {{"input", {{"username", "آخر"}, {"password", "pass1234"}}},
                                               {"actorRole", "admin"}});
  // The account was registered just above without a role, so it exists whether or not the first
  // call was accepted. Its name is sent unchanged, which leaves the role as the only thing tested.
  Result changed = call("update_employee", {{"id", other["id"]}, {"name", "آخر"}, {"role", c.role}, {"actorRole", "admin"}});
  EXPECT_EQ(changed.ok, c.accepted) << changed.error;
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM employees WHERE role NOT IN ('admin', 'employee')"), 0);
}

// Roles are matched exactly, whereas names are cleaned first: " admin" and "admin" with a trailing
// mark are refused, not reduced to "admin", and case counts too.
const RoleCase kRoleCases[] = {
    {"admin", "admin", true},
    {"employee", "employee", true},
    {"empty", "", false},
    {"blanks", "   ", false},
    {"emoji", "👑", false},
    {"capital", "Admin", false},
    {"padded", " admin", false},
    {"admin_with_RLM", "admin" + kRLM, false},
};
INSTANTIATE_TEST_SUITE_P(Employees, Roles, ::testing::ValuesIn(kRoleCases),
                         [](const auto& info) { return std::string(info.param.label); });

// ---- numbers: no negative costs or minimums, no amounts beyond 1,000,000,000 ----

struct NumberCase {
  const char* label;
  const char* command;
  const char* field;  // inside "input"
  double value;
  // Compared as a prefix, so a full message and the mere start of one both work.
  const char* message;  // the refusal, or its start for bounds
};

class Numbers : public StockTest, public ::testing::WithParamInterface<NumberCase> {
 protected:
  // Builds arguments the command would otherwise accept, creating the item and any batch it needs,
  // and then overwrites one field. A refusal can then be put down to that field. A command added
  // to the table needs its own branch here, or it gets nothing but the bad field.
  Json args_for(const NumberCase& c) {
    const std::int64_t item = make_item("N-1");
    const std::string command = c.command;
    Json args;
    if (command == "receive_stock") {
      args = {{"input", receive_input(item, 3)}};
    } else if (command == "update_batch") {
      const std::int64_t batch = receive(item, 3);
      args = {{"id", batch},
              {"input", {{"quantity", 3}, {"unit_cost", 1}, {"received_date", "2026-01-01"}}},
              {"actorRole", "admin"}};
    } else if (command == "consume_stock") {
      // Stock is received first so that the item is not empty when the oversized issue is asked
      // for.
      receive(item, 3);
      args = {{"input", issue_input(item, 1)}};
    } else if (command == "adjust_stock") {
      const std::int64_t batch = receive(item, 3);
      args = {{"input", {{"item_id", item}, {"batch_id", batch}, {"new_quantity", 1}}}, {"actorRole", "admin"}};
    } else if (command == "create_item") {
      // Uses a code other than N-1, which the item made above already holds; a duplicate would be
      // refused for another reason.
      args = {{"input", {{"code", "N-2"}, {"name", "n"}, {"unit", "u"}, {"min_stock", 0}}}};
    } else if (command == "update_item") {
      args = {{"id", item}, {"input", {{"code", "N-1"}, {"name", "n"}, {"unit", "u"}, {"min_stock", 0}}}, {"actorRole", "admin"}};
    }
    // Replaces the field, or adds it where the builder left it out.
    args["input"][c.field] = c.value;
    return args;
  }
};

TEST_P(Numbers, AreRefusedAndNothingIsStored) {
  const NumberCase& c = GetParam();
  const Json args = args_for(c);
  // Taken after args_for, which itself writes items, batches and movements; taken earlier, the
  // comparison would fail on that preparation.
  const std::string before = all_rows("SELECT * FROM batches") + all_rows("SELECT * FROM movements") +
                             all_rows("SELECT id, code, min_stock FROM items");
  const std::string message = fail(c.command, args);
  // rfind with position 0 looks only at the start of the text, so a result of 0 means that the
  // message begins with the expected words.
  EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
  EXPECT_EQ(all_rows("SELECT * FROM batches") + all_rows("SELECT * FROM movements") +
                all_rows("SELECT id, code, min_stock FROM items"),
            before);
}

constexpr const char* kBound = "الرقم في الحقل ";
// The value -1e12 is both negative and out of range, and the range message is the one expected, so
// that check has to come before the one for negative quantities. The value 1000000000.5 passes the
// bound by only a half.
const NumberCase kNumberCases[] = {
    {"receive_negative_cost", "receive_stock", "unit_cost", -0.01, "تكلفة الوحدة لا يمكن أن تكون سالبة"},
    {"update_batch_negative_cost", "update_batch", "unit_cost", -5, "تكلفة الوحدة لا يمكن أن تكون سالبة"},
    {"create_item_negative_minimum", "create_item", "min_stock", -1, "الحد الأدنى للمخزون لا يمكن أن يكون سالبًا"},
    {"update_item_negative_minimum", "update_item", "min_stock", -0.5, "الحد الأدنى للمخزون لا يمكن أن يكون سالبًا"},
    {"receive_huge_quantity", "receive_stock", "quantity", 1e308, kBound},
    {"receive_huge_cost", "receive_stock", "unit_cost", 1e10, kBound},
    {"receive_just_over", "receive_stock", "quantity", 1000000000.5, kBound},
    {"update_batch_huge_quantity", "update_batch", "quantity", 2e9, kBound},
    {"consume_huge", "consume_stock", "quantity", 1e300, kBound},
    {"adjust_huge", "adjust_stock", "new_quantity", 1e12, kBound},
    {"adjust_huge_negative", "adjust_stock", "new_quantity", -1e12, kBound},
    {"minimum_huge", "create_item", "min_stock", 1e15, kBound},
};
INSTANTIATE_TEST_SUITE_P(Stock, Numbers, ::testing::ValuesIn(kNumberCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The bound itself is a quantity like any other, and totals stay numbers.
TEST_F(InputRules, AmountsUpToTheBoundAreKept) {
  const std::int64_t item = make_item("B-1");
  // Two lots of 1e9 give a total of 2e9. The bound therefore applies to each number entered and
  // not to the sums made from them.
  Json input = receive_input(item, 1e9);
  input["unit_cost"] = 1e9;
  ok("receive_stock", {{"input", input}});
  ok("receive_stock", {{"input", input}});
  const Json got = ok("get_item", {{"id", item}});
  EXPECT_EQ(got["total_qty"], 2e9);
  EXPECT_EQ(got["stock_status"], "ok");
  const std::string message = fail("receive_stock", {{"input", receive_input(item, 1e308)}});
  EXPECT_EQ(message.rfind("الرقم في الحقل quantity أكبر من الحد المقبول (1000000000)", 0), 0u) << message;
}

// ---- texts: capped at decoding, wrong values echoed short ------------------

TEST_F(InputRules, TextsAreCappedAtTwoThousandCharacters) {
  // The letter takes two bytes in UTF-8, so 2000 of them make 4000 bytes. A cap counted in bytes
  // would refuse the text that has to be kept.
  const auto arabic = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += "ب";
    return s;
  };
  const Json kept = ok("create_supplier", {{"input", {{"name", arabic(2000)}, {"notes", arabic(2000)}}}});
  EXPECT_EQ(code_points(kept["name"].get<std::string>()), 2000u);
  const std::string message = fail("create_supplier", {{"input", {{"name", arabic(200000)}}}});
  EXPECT_EQ(message.rfind("النص في الحقل name أطول من الحد المقبول (2000 حرف)", 0), 0u) << message;
  // The refused name is 400000 bytes long, so a reply this short cannot be repeating it.
  EXPECT_LT(message.size(), 400u);
  EXPECT_EQ(fail("create_supplier", {{"input", {{"name", "x"}, {"notes", arabic(2001)}}}})
                .rfind("النص في الحقل notes أطول", 0),
            0u);
  // Only the supplier with both texts exactly at the cap was stored.
  EXPECT_EQ(count_rows("suppliers"), 1);
}

TEST_F(InputRules, WrongTypedValuesAreEchoedCutShort) {
  const std::string message = fail("get_item", {{"id", std::string(100000, 'z')}});
  // The failure output is cut as well, so a broken limit does not flood the log with 100000
  // letters.
  EXPECT_LT(message.size(), 200u) << message.substr(0, 300);
  EXPECT_NE(message.find("invalid type: string \"zzzz"), std::string::npos) << message.substr(0, 300);
  // The ellipsis marks the cut, and the expected type must still follow it, so the value is
  // shortened and not the message as a whole.
  EXPECT_NE(message.find("…"), std::string::npos);
  EXPECT_NE(message.find("expected i64"), std::string::npos);
  // A short value is still shown whole.
  EXPECT_EQ(fail("get_item", {{"id", "7"}}), "invalid args `id` for command `get_item`: invalid type: string \"7\", expected i64");
}

}  // namespace
}  // namespace qalvex::testing
