// What the audit trail keeps of changes whose records do not show them: a
// receipt deleted with its lot, a password changed, sign-ins refused during a
// lock-out, lots and items losing their supplier or category; and no row for
// a call that changed nothing.
#include <string>
#include <vector>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

class AuditGaps : public StockTest {
 protected:
  struct Row {
    std::string kind;
    Json before;
    Json after;
  };
  // The trail's rows of `kind` (every kind when empty), oldest first.
  std::vector<Row> rows(const std::string& kind = "") {
    std::vector<Row> out;
    auto db = app_->lock();
    auto st = db->prepare("SELECT kind, before_json, after_json FROM audit_log WHERE ?1 = '' OR kind = ?1 ORDER BY id");
    st.bind(1, kind);
    while (st.step()) {
      out.push_back({st.get_text(0), st.is_null(1) ? Json() : Json::parse(st.get_text(1)),
                     st.is_null(2) ? Json() : Json::parse(st.get_text(2))});
    }
    return out;
  }
  Result login(const std::string& name, const std::string& password) {
    return call_as(std::nullopt, "login", {{"input", {{"username", name}, {"password", password}}}});
  }
};

TEST_F(AuditGaps, DeletingAReceiptKeepsItsWholeLotAndMovements) {
  const auto item = make_item("R-1");
  const auto lot = receive(item, 10, "2027-01-01", "2026-01-01", "L-7");
  ASSERT_TRUE(adjust(item, lot, 12).ok);
  ASSERT_TRUE(adjust(item, lot, 10).ok);
  const std::int64_t receipt = scalar_int("SELECT id FROM movements WHERE type = 'in'");
  ok("delete_movement", {{"id", receipt}, {"actorRole", "admin"}});
  EXPECT_EQ(count_rows("batches"), 0);

  const auto deleted = rows("delete_movement");
  ASSERT_EQ(deleted.size(), 1u);
  const Json& kept = deleted[0].before;
  EXPECT_EQ(kept["id"], receipt);
  ASSERT_TRUE(kept.contains("batch")) << kept.dump();
  EXPECT_EQ(kept["batch"]["id"], lot);
  EXPECT_EQ(kept["batch"]["lot_number"], "L-7");
  EXPECT_EQ(kept["batch"]["quantity"], 10.0);
  ASSERT_EQ(kept["batch"]["movements"].size(), 3u);
  EXPECT_EQ(kept["batch"]["movements"][0]["type"], "in");
  EXPECT_EQ(kept["batch"]["movements"][1]["quantity"], 2.0);
  EXPECT_EQ(kept["batch"]["movements"][2]["quantity"], -2.0);
  EXPECT_TRUE(deleted[0].after.is_null());
}

TEST_F(AuditGaps, AnIssueDeletedKeepsNoLotOfItsOwn) {
  const auto item = make_item("R-2");
  receive(item, 5);
  ASSERT_TRUE(issue(item, 2).ok);
  const std::int64_t out = scalar_int("SELECT id FROM movements WHERE type = 'out'");
  ok("delete_movement", {{"id", out}, {"actorRole", "admin"}});
  const auto deleted = rows("delete_movement");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_FALSE(deleted[0].before.contains("batch"));
}

TEST_F(AuditGaps, APasswordChangeSaysSoAndWhichSessionsEnded) {
  add_employee("فني");
  const std::int64_t tech = scalar_int("SELECT id FROM employees WHERE name = 'فني'");
  ASSERT_TRUE(login("فني", "pass1234").ok);  // a second device
  ok("update_employee", {{"id", tech}, {"name", "فني"}, {"newPassword", "another9"}, {"actorRole", "admin"}});
  const auto changed = rows("update_employee");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].before, Json({{"name", "فني"}, {"role", "employee"}}));
  EXPECT_EQ(changed[0].after["pass_changed"], true);
  ASSERT_EQ(changed[0].after["sessions_ended"].size(), 2u) << changed[0].after.dump();
  EXPECT_EQ(changed[0].after["sessions_ended"][0], "2026-03-10 00:00:00");
  EXPECT_EQ(count_rows("sessions"), 1);  // the administrator's own

  // A change of name alone says nothing of passwords or sessions.
  ok("update_employee", {{"id", tech}, {"name", "فني أول"}, {"actorRole", "admin"}});
  const auto renamed = rows("update_employee");
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[1].after, Json({{"name", "فني أول"}, {"role", "employee"}}));
}

TEST_F(AuditGaps, EveryRefusedSignInIsKeptDuringALockOut) {
  add_employee("فني");
  const auto before = rows().size();
  std::vector<std::string> answers;
  for (int k = 0; k < 8; ++k) answers.push_back(login("فني", "wrong-" + std::to_string(k)).error);
  EXPECT_EQ(answers[0], "اسم المستخدم أو كلمة المرور غير صحيحة");
  EXPECT_EQ(answers[7].rfind("تم إيقاف تسجيل الدخول مؤقتًا", 0), 0u) << answers[7];
  // The right password during the lock-out is refused as well, and kept.
  EXPECT_EQ(login("فني", "pass1234").error.rfind("تم إيقاف تسجيل الدخول مؤقتًا", 0), 0u);

  const auto all = rows();
  ASSERT_EQ(all.size(), before + 9);
  int failed = 0, blocked = 0;
  for (std::size_t k = before; k < all.size(); ++k) {
    failed += all[k].kind == "login_failed";
    blocked += all[k].kind == "login_blocked";
    EXPECT_EQ(all[k].after, Json({{"username", "فني"}})) << all[k].kind;
  }
  EXPECT_EQ(failed + blocked, 9);
  EXPECT_GE(blocked, 5);
}

TEST_F(AuditGaps, DeletingACategoryOrSupplierKeepsWhatLosesIt) {
  const auto cat = ok("create_category", {{"input", {{"name", "كواشف"}}}})["id"].get<std::int64_t>();
  const auto a = make_item("C-1", 0, cat);
  const auto b = make_item("C-2", 0, cat);
  make_item("C-3");
  EXPECT_EQ(ok("category_uses", {{"id", cat}}), Json({{"items", 2}}));
  const auto sup = make_supplier("مورد");
  for (const auto item : {a, a, b}) {
    Json input = receive_input(item, 1);
    input["supplier_id"] = sup;
    ok("receive_stock", {{"input", input}});
  }
  receive(b, 1);
  EXPECT_EQ(ok("supplier_uses", {{"id", sup}}), Json({{"batches", 3}, {"items", 2}}));

  ok("delete_category", {{"id", cat}, {"actorRole", "admin"}});
  ok("delete_supplier", {{"id", sup}, {"actorRole", "admin"}});
  const auto category = rows("delete_category");
  ASSERT_EQ(category.size(), 1u);
  ASSERT_EQ(category[0].before["items"].size(), 2u);
  EXPECT_EQ(category[0].before["items"][0]["id"], a);
  EXPECT_EQ(category[0].before["items"][1]["code"], "C-2");
  const auto supplier = rows("delete_supplier");
  ASSERT_EQ(supplier.size(), 1u);
  ASSERT_EQ(supplier[0].before["batches"].size(), 3u);
  EXPECT_EQ(supplier[0].before["batches"][2]["item_id"], b);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM batches WHERE supplier_id IS NOT NULL"), 0);
  EXPECT_EQ(ok("supplier_uses", {{"id", sup}}), Json({{"batches", 0}, {"items", 0}}));
}

struct NoChangeCase {
  const char* label;
  const char* command;
  std::function<Json(std::int64_t cat, std::int64_t sup, std::int64_t item)> args;
};

class NoChange : public AuditGaps, public ::testing::WithParamInterface<NoChangeCase> {};

TEST_P(NoChange, WritesNoRow) {
  const auto cat = ok("create_category", {{"input", {{"name", "كواشف"}}}})["id"].get<std::int64_t>();
  const auto sup = ok("create_supplier", {{"input", {{"name", "مورد"}, {"phone", "1"}}}})["id"].get<std::int64_t>();
  const auto item = make_item("N-1", 2, cat);
  // An employee never signed in: id 2, without sessions.
  ok("register_employee", {{"input", {{"username", "فني"}, {"password", "pass1234"}}}, {"actorRole", "admin"}});
  // Once to store what the call sets (the settings start as defaults not stored), then again.
  const Json args = GetParam().args(cat, sup, item);
  ok(GetParam().command, args);
  const auto before = rows().size();
  ok(GetParam().command, args);
  EXPECT_EQ(rows().size(), before);
  if (std::string(GetParam().command) != "update_settings") {
    EXPECT_EQ(rows(GetParam().command).size(), 0u) << "the first call changed nothing either";
  }
}

const NoChangeCase kNoChangeCases[] = {
    {"same_category_name", "update_category",
     [](auto cat, auto, auto) { return Json{{"id", cat}, {"input", {{"name", "كواشف"}}}, {"actorRole", "admin"}}; }},
    {"same_supplier", "update_supplier",
     [](auto, auto sup, auto) {
       return Json{{"id", sup}, {"input", {{"name", "مورد"}, {"phone", "1"}}}, {"actorRole", "admin"}};
     }},
    {"same_item", "update_item",
     [](auto cat, auto, auto item) {
       return Json{{"id", item},
                   {"input", {{"code", "N-1"}, {"name", "صنف N-1"}, {"unit", "عبوة"}, {"min_stock", 2}, {"category_id", cat}}},
                   {"actorRole", "admin"}};
     }},
    {"item_already_active", "set_item_active",
     [](auto, auto, auto item) { return Json{{"id", item}, {"isActive", true}, {"actorRole", "admin"}}; }},
    {"same_settings", "update_settings",
     [](auto, auto, auto) {
       return Json{{"currency", "ج.م"}, {"expiryWarningDays", 60}, {"expiryDangerDays", 14}, {"actorRole", "admin"}};
     }},
    {"no_session_to_end", "end_sessions",
     [](auto, auto, auto) { return Json{{"employeeId", 2}, {"actorRole", "admin"}}; }},
};
INSTANTIATE_TEST_SUITE_P(Audit, NoChange, ::testing::ValuesIn(kNoChangeCases),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace qalvex::testing
