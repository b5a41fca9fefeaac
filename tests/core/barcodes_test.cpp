// GTINs on items, GS1 scans answered with the item and lot they name, lot
// labels and the label stock setting.
#include <gtest/gtest.h>

#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

constexpr const char* kGtin = "09506000134352";
constexpr const char* kMsgCheckDigit = "رقم التحقق في رقم الصنف العالمي (GTIN) غير صحيح";
constexpr const char* kMsgLength = "رقم GTIN يجب أن يكون 8 أو 12 أو 13 أو 14 رقمًا";

class BarcodesTest : public StockTest {
 protected:
  Json item_input(const std::string& code, const Json& gtin) {
    Json input = {{"code", code}, {"name", "صنف " + code}, {"unit", "عبوة"}, {"min_stock", 0}};
    if (!gtin.is_discarded()) input["gtin"] = gtin;
    return input;
  }
  std::string stored_gtins() { return all_rows("SELECT code, gtin FROM items ORDER BY id"); }
};

// What create_item and update_item do with the gtin field: stored as 14
// digits, blank or null clears it, absent on update keeps it, refusals leave
// every row as it was.
struct GtinFieldCase {
  const char* name;
  Json on_create;  // discarded: the field left out
  Json on_update;  // discarded: no update
  Json expected;   // the record's gtin after both
  const char* error = nullptr;
};
class GtinField : public BarcodesTest, public ::testing::WithParamInterface<GtinFieldCase> {};

TEST_P(GtinField, IsStoredInItsFourteenDigitFormOrRefused) {
  const GtinFieldCase& c = GetParam();
  const bool updates = !c.on_update.is_discarded();
  std::optional<std::int64_t> id;
  if (!updates && c.error) {
    const std::string before = stored_gtins();
    EXPECT_EQ(fail("create_item", {{"input", item_input("G1", c.on_create)}}), c.error);
    EXPECT_EQ(stored_gtins(), before);
    return;
  }
  Json made = ok("create_item", {{"input", item_input("G1", c.on_create)}});
  id = made["id"].get<std::int64_t>();
  if (updates) {
    Json input = item_input("G1", c.on_update);
    if (c.error) {
      const std::string before = stored_gtins();
      EXPECT_EQ(fail("update_item", {{"id", *id}, {"input", input}, {"actorRole", "admin"}}), c.error);
      EXPECT_EQ(stored_gtins(), before);
    } else {
      made = ok("update_item", {{"id", *id}, {"input", input}, {"actorRole", "admin"}});
    }
  }
  EXPECT_EQ(ok("get_item", {{"id", *id}})["gtin"], c.expected);
  if (!c.error) {
    EXPECT_EQ(made["gtin"], c.expected);
  }
}

const Json kAbsent = Json(Json::value_t::discarded);

static const GtinFieldCase kGtinFieldCases[] = {
    {"create_without", kAbsent, kAbsent, nullptr},
    {"create_gtin13_padded", "9506000134352", kAbsent, kGtin},
    {"create_gtin8_padded", "96385074", kAbsent, "00000096385074"},
    {"create_trimmed", " 09506000134352 ", kAbsent, kGtin},
    {"create_blank_is_none", "  ", kAbsent, nullptr},
    {"create_bad_check_digit", "09506000134353", kAbsent, nullptr, kMsgCheckDigit},
    {"create_wrong_length", "123", kAbsent, nullptr, kMsgLength},
    {"create_letters", "0950600013435X", kAbsent, nullptr, kMsgLength},
    {"update_absent_keeps", kGtin, kAbsent, kGtin},
    {"update_null_clears", kGtin, nullptr, nullptr},
    {"update_blank_clears", kGtin, "", nullptr},
    {"update_replaces", kGtin, "012345678905", "00012345678905"},
    {"update_bad_refused_and_kept", kGtin, "12345678", kGtin, kMsgCheckDigit},
};
INSTANTIATE_TEST_SUITE_P(Items, GtinField, ::testing::ValuesIn(kGtinFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BarcodesTest, AGtinBelongsToOneItemOnlyAndItsHolderIsNamed) {
  ok("create_item", {{"input", item_input("A1", kGtin)}});
  const auto second = ok("create_item", {{"input", item_input("B2", kAbsent)}})["id"].get<std::int64_t>();
  // Any number of items without one.
  ok("create_item", {{"input", item_input("C3", nullptr)}});
  const std::string before = stored_gtins();
  const std::string taken = "رقم GTIN هذا مسجّل لصنف آخر: صنف A1 (A1)";
  EXPECT_EQ(fail("create_item", {{"input", item_input("D4", "9506000134352")}}), taken);
  EXPECT_EQ(fail("update_item", {{"id", second}, {"input", item_input("B2", kGtin)}, {"actorRole", "admin"}}), taken);
  EXPECT_EQ(stored_gtins(), before);
  // The database refuses a second holder even when written by hand.
  EXPECT_THROW(exec_sql(std::string("UPDATE items SET gtin = '") + kGtin + "' WHERE code = 'B2'"), DbError);
  // Saving the holder again with its own GTIN is no conflict.
  const auto holder = scalar_int("SELECT id FROM items WHERE code = 'A1'");
  EXPECT_EQ(ok("update_item", {{"id", holder}, {"input", item_input("A1", kGtin)}, {"actorRole", "admin"}})["gtin"], kGtin);
}

TEST_F(BarcodesTest, FindItemByGtinTakesAnyLengthAndAnswersNullWhenUnknown) {
  const auto id = ok("create_item", {{"input", item_input("A1", kGtin)}})["id"];
  for (const char* asked : {kGtin, "9506000134352"}) EXPECT_EQ(ok("find_item_by_gtin", {{"gtin", asked}})["id"], id);
  EXPECT_TRUE(ok("find_item_by_gtin", {{"gtin", "00012345678905"}}).is_null());
  EXPECT_EQ(fail("find_item_by_gtin", {{"gtin", "09506000134353"}}), kMsgCheckDigit);
}

TEST_F(BarcodesTest, ParseGs1AnswersTheFieldsTheItemAndItsLot) {
  const auto item = ok("create_item", {{"input", item_input("A1", kGtin)}})["id"].get<std::int64_t>();
  const auto empty_lot = receive(item, 0.5, "2027-11-30", "2026-01-01", "AB-123");
  ASSERT_TRUE(issue(item, 0.5, empty_lot).ok);
  const auto lot = receive(item, 3, "2027-11-30", "2026-02-01", "AB-123");
  Json got = ok("parse_gs1", {{"code", "]C10109506000134352" "17271100" "10AB-123\x1d" "21S1"}});
  EXPECT_EQ(got["gtin"], kGtin);
  EXPECT_EQ(got["lot"], "AB-123");
  EXPECT_EQ(got["expiry_date"], "2027-11-30");
  EXPECT_EQ(got["serial"], "S1");
  EXPECT_EQ(got["elements"].size(), 4u);
  EXPECT_EQ(got["elements"][2], (Json{{"ai", "10"}, {"value", "AB-123"}}));
  EXPECT_EQ(got["item"]["id"], item);
  EXPECT_EQ(got["batch"]["id"], lot) << "the lot holding stock comes first";
  // A lot number not received yet, and a GTIN no item has.
  Json fresh = ok("parse_gs1", {{"code", "(01)09506000134352(10)NEW"}});
  EXPECT_EQ(fresh["item"]["id"], item);
  EXPECT_TRUE(fresh["batch"].is_null());
  Json unknown = ok("parse_gs1", {{"code", "(01)00012345678905(17)270131"}});
  EXPECT_TRUE(unknown["item"].is_null());
  EXPECT_TRUE(unknown["batch"].is_null());
  EXPECT_EQ(fail("parse_gs1", {{"code", "(01)09506000134352(17)270230"}}),
            "تاريخ انتهاء الصلاحية غير صحيح: التاريخ 270230 غير موجود");
}

TEST_F(BarcodesTest, ALabelNamesItsLotAndScansBackToIt) {
  const auto item = make_item("K-9");
  const auto lot = receive(item, 4, "2027-05-01", "2026-02-01", "L-77");
  Json label = ok("lot_label", {{"batchId", lot}});
  const std::string code = label["code"].get<std::string>();
  const std::string installation = all_rows("SELECT value FROM settings WHERE key = 'installation_id'").substr(0, 6);
  EXPECT_EQ(code.rfind("QLV:" + installation + "-" + std::to_string(lot) + "-", 0), 0u) << code;
  EXPECT_EQ(code.size(), std::string("QLV:123456-").size() + std::to_string(lot).size() + 5) << code;
  EXPECT_EQ(label["label_size"], "50x25");
  EXPECT_EQ(label["batch"]["lot_number"], "L-77");
  EXPECT_EQ(label["item"]["code"], "K-9");
  EXPECT_TRUE(label["datamatrix_svg"].is_null()) << "an item without a GTIN has no DataMatrix";
  const std::string svg = label["svg"].get<std::string>();
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 ", 0), 0u) << svg;
  EXPECT_NE(svg.find("<path fill=\"#000\" d=\"M"), std::string::npos);
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& scanned : {code, "]C0" + code, lower + "\r\n"}) {
    Json found = ok("find_lot_label", {{"code", scanned}});
    EXPECT_EQ(found["batch"]["id"], lot) << scanned;
    EXPECT_EQ(found["item"]["id"], item) << scanned;
  }
  for (const char* other : {"QLV:", "QLV:12a", "QLV:1-2", "QLV:1--2", "0109506000134352", "XYZ:1"}) {
    EXPECT_EQ(fail("find_lot_label", {{"code", other}}), "الرمز الممسوح ليس ملصق تشغيلة من هذا المختبر") << other;
  }
  EXPECT_EQ(fail("lot_label", {{"batchId", 999}}), "Query returned no rows");
}

// A label checks its installation and its lot: after a backup is put back, the
// id on a label printed since may name another lot, and a label of another
// installation names a lot of that one.
TEST_F(BarcodesTest, ALabelWhoseLotDoesNotMatchIsRefused) {
  const auto item = make_item("K-9");
  const auto lot = receive(item, 4, "2027-05-01", "2026-02-01", "L-77");
  const std::string code = ok("lot_label", {{"batchId", lot}})["code"].get<std::string>();
  const std::string installation = all_rows("SELECT value FROM settings WHERE key = 'installation_id'").substr(0, 6);
  const std::string id = std::to_string(lot);
  const std::string check = code.substr(code.rfind('-') + 1);
  const std::string other_installation = installation == "111111" ? "222222" : "111111";
  const std::string wrong_check = check == "0000" ? "0001" : "0000";
  EXPECT_EQ(fail("find_lot_label", {{"code", "QLV:" + other_installation + "-" + id + "-" + check}}),
            "هذا الملصق طُبع في مختبر آخر أو في تثبيت آخر للبرنامج، ولا يدل على تشغيلة في هذه القاعدة");
  EXPECT_EQ(fail("find_lot_label", {{"code", "QLV:" + installation + "-999-" + check}}),
            "لا توجد تشغيلة بهذا الملصق؛ ربما حُذفت");
  const char* mismatch =
      "الملصق لا يطابق التشغيلة المسجّلة بهذا الرقم (ربما استُعيدت نسخة احتياطية أقدم من الملصق)؛ "
      "لم تُختر أي تشغيلة. اطبع ملصقًا جديدًا للتشغيلة";
  EXPECT_EQ(fail("find_lot_label", {{"code", "QLV:" + installation + "-" + id + "-" + wrong_check}}), mismatch);
  // The same id now standing for another lot (a backup from before it, then another receipt).
  exec_sql("UPDATE batches SET lot_number = 'CRP-NEW' WHERE id = " + id);
  EXPECT_EQ(fail("find_lot_label", {{"code", code}}), mismatch);
  exec_sql("UPDATE batches SET lot_number = 'L-77' WHERE id = " + id);
  EXPECT_EQ(ok("find_lot_label", {{"code", code}})["batch"]["id"], lot);
  // A label of the older form names a lot that existed when it was printed, and no later one.
  const char* old_form = "ملصق بالصيغة القديمة لا يمكن التحقق من تشغيلته؛ لم تُختر أي تشغيلة. اطبع ملصقًا جديدًا للتشغيلة";
  EXPECT_EQ(fail("find_lot_label", {{"code", "QLV:" + id}}), old_form);
  exec_sql("UPDATE settings SET value = '" + id + "' WHERE key = 'legacy_label_max_lot'");
  EXPECT_EQ(ok("find_lot_label", {{"code", "QLV:" + id}})["batch"]["id"], lot);
  EXPECT_EQ(fail("find_lot_label", {{"code", "QLV:999"}}), "لا توجد تشغيلة بهذا الملصق؛ ربما حُذفت");
}

// With a GTIN the label carries a GS1 DataMatrix of GTIN, expiry, lot and the
// label's own text, which parse_gs1 reads back to that very lot.
TEST_F(BarcodesTest, ALabelOfAnItemWithAGtinCarriesItsGs1ElementString) {
  const auto item = make_item("K-9");
  exec_sql("UPDATE items SET gtin = '09506000134352' WHERE id = " + std::to_string(item));
  const auto lot = receive(item, 4, "2027-05-01", "2026-02-01", "L-77");
  receive(item, 1, "2027-06-01", "2026-02-02", "L-77");  // the same lot number, a later lot
  Json label = ok("lot_label", {{"batchId", lot}});
  const std::string code = label["code"].get<std::string>();
  EXPECT_EQ(label["gs1_text"], "(01)09506000134352(17)270501(10)L-77(91)" + code);
  const std::string matrix = label["datamatrix_svg"].get<std::string>();
  EXPECT_EQ(matrix.rfind("<svg xmlns=", 0), 0u);
  Json read = ok("parse_gs1", {{"code", std::string("]d2010950600013435217270501") + "10L-77\x1d" + "91" + code}});
  EXPECT_EQ(read["item"]["id"], item);
  EXPECT_EQ(read["batch"]["id"], lot);
  EXPECT_EQ(read["lot"], "L-77");
  EXPECT_EQ(read["expiry_date"], "2027-05-01");
  // A lot number GS1 cannot carry gets no DataMatrix.
  const auto arabic = receive(item, 1, "2027-06-01", "2026-02-02", "دفعة-1");
  EXPECT_TRUE(ok("lot_label", {{"batchId", arabic}})["datamatrix_svg"].is_null());
}

// Bare digits that read both as dated elements and as a GTIN are the GTIN only
// when an item here has it; a lost separator is pointed out.
TEST_F(BarcodesTest, ParseGs1ChoosesTheReadingOfBareDigitsAndPointsAtALostSeparator) {
  Json dated = ok("parse_gs1", {{"code", "17271231101006"}});
  EXPECT_EQ(dated["expiry_date"], "2027-12-31");
  EXPECT_EQ(dated["lot"], "1006");
  EXPECT_TRUE(dated["gtin"].is_null());
  const auto item = make_item("K-9");
  exec_sql("UPDATE items SET gtin = '17271231101006' WHERE id = " + std::to_string(item));
  Json gtin = ok("parse_gs1", {{"code", "17271231101006"}});
  EXPECT_EQ(gtin["gtin"], "17271231101006");
  EXPECT_EQ(gtin["item"]["id"], item);
  EXPECT_TRUE(gtin["lot"].is_null());
  Json lost = ok("parse_gs1", {{"code", "]C1010950600013435210LOT4217271231"}});
  EXPECT_EQ(lost["lot"], "LOT4217271231");
  EXPECT_EQ(lost["lost_separator"], (Json{{"ai", "10"}, {"kept", "LOT42"}, {"next_ai", "17"}, {"next_value", "271231"},
                                          {"date", "2027-12-31"}}));
  EXPECT_TRUE(dated["lost_separator"].is_null());
}

TEST_F(BarcodesTest, TheLabelSizeIsAnAdministratorsSettingKeptWithTheOthers) {
  EXPECT_EQ(ok("get_label_settings"), (Json{{"label_size", "50x25"}}));
  EXPECT_EQ(ok("update_label_settings", {{"labelSize", "70x35"}, {"actorRole", "admin"}}), (Json{{"label_size", "70x35"}}));
  EXPECT_EQ(all_rows("SELECT value FROM settings WHERE key = 'label_size'"), all_rows("SELECT '70x35'"));
  EXPECT_EQ(ok("lot_label", {{"batchId", receive(make_item("Z1"), 1)}})["label_size"], "70x35");
  EXPECT_EQ(fail("update_label_settings", {{"labelSize", "100x50"}, {"actorRole", "admin"}}), "مقاس الملصق غير معروف");
  const std::string employee = add_employee("سارة");
  EXPECT_FALSE(call_as(employee, "update_label_settings", {{"labelSize", "50x25"}, {"actorRole", "admin"}}).ok);
  EXPECT_EQ(ok("get_label_settings")["label_size"], "70x35");
  // A value stored by hand that is no known size reads as the default.
  exec_sql("UPDATE settings SET value = 'huge' WHERE key = 'label_size'");
  EXPECT_EQ(ok("get_label_settings")["label_size"], "50x25");
  // The audit trail keeps the change.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM audit_log WHERE kind = 'update_label_settings'"), 1);
}

}  // namespace
}  // namespace qalvex::testing
