// The spreadsheet import: bad rows each named by row and column with nothing
// written, re-imports that add only what is missing, and the round trip of an
// exported laboratory into an empty one.
#include <string>
#include <vector>

#include "app_state.h"
#include "data_folder.h"
#include "stock/spreadsheet_import.h"
#include "stock_fixture.h"

namespace qalvex::testing {
namespace {

class SpreadsheetImportTest : public StockTest {
 protected:
  // A file with bad rows still gets a successful reply, so ok() fits refused imports too. The
  // refusal shows in the report's "problems" and "written", which the tests must check themselves.
  Json import(const Json& items, const Json& lots, bool dry_run, const std::string& file = "مختبر.xlsx") {
    return ok("import_spreadsheet", {{"fileName", file}, {"items", items}, {"lots", lots}, {"dryRun", dry_run},
                                     {"actorRole", "admin"}});
  }
  // What the database holds that an import could change.
  std::string stock_rows() {
    // Joins the rows of six tables into one string, so a single comparison catches a change in any
    // of them. The audit entries of the import are included, which means a dry or refused run may
    // not leave one behind either.
    return all_rows("SELECT code, name, category_id, unit, min_stock, gtin, stability_days, requires_acceptance FROM items") +
           all_rows("SELECT item_id, lot_number, expiry_date, quantity, unit_cost, supplier_id, received_date, "
                    "opened_at, status FROM batches") +
           all_rows("SELECT item_id, batch_id, type, quantity, reason, date FROM movements") +
           all_rows("SELECT name FROM categories") + all_rows("SELECT name FROM suppliers") +
           all_rows("SELECT kind FROM audit_log WHERE kind = 'import_spreadsheet'");
  }
};

// An empty name is replaced by one built from the code, so two rows with the same code agree on
// the name. A row that is really nameless has to be blanked afterwards, as no_name does below. The
// minimum is text, the way a cell often arrives.
Json item_row(int row, const std::string& code, const std::string& name = "") {
  return {{"row", row}, {"code", code}, {"name", name.empty() ? "صنف " + code : name}, {"unit", "عبوة"},
          {"category", "كيمياء"}, {"minimum", "2"}};
}
// The quantity is Json so that a test can pass text, a number or something invalid. The received
// date, 2026-01-15, is the day that opened_early is measured against.
Json lot_row(int row, const std::string& code, const std::string& lot, const Json& quantity = "5") {
  return {{"row", row},           {"item_code", code}, {"lot", lot},          {"expiry", "2027-06-30"},
          {"quantity", quantity}, {"unit_cost", "12.5"}, {"supplier", "مورد الشرق"}, {"received_date", "2026-01-15"}};
}

struct BadCase {
  const char* what;
  Json items;
  Json lots;
  // Every problem the report must list: "sheet|row|column|found|message".
  std::vector<std::string> problems;
};

// Flattens each problem into one string and keeps the report's order, so comparing with a case's
// list checks the order and the number of problems too. A blank cell is reported with an empty
// "found", which leaves two bars side by side in the key.
std::vector<std::string> problem_keys(const Json& report) {
  std::vector<std::string> out;
  for (const Json& p : report["problems"]) {
    out.push_back(p["sheet"].get<std::string>() + "|" + std::to_string(p["row"].get<int>()) + "|" +
                  p["column"].get<std::string>() + "|" + p["found"].get<std::string>() + "|" +
                  p["message"].get<std::string>());
  }
  return out;
}

TEST_F(SpreadsheetImportTest, EveryBadRowIsNamedByRowAndColumnAndNothingIsWritten) {
  // Registered beforehand so that a file row with code DB1 and another name has something to clash
  // with.
  make_item("DB1", 0, std::nullopt, "صنف مسجّل");
  Json good_items = Json::array({item_row(2, "A1"), item_row(3, "A2")});
  Json with_blank = good_items;
  // An empty string, a null and a cell of spaces together make a blank row, which is skipped
  // without a problem although it carries a row number and lacks a code and a name.
  with_blank.push_back({{"row", 4}, {"code", ""}, {"name", nullptr}, {"minimum", "  "}});
  Json bad_minimum = Json::array({item_row(2, "A1")});
  bad_minimum[0]["minimum"] = "كثير";
  Json negative_minimum = Json::array({item_row(2, "A1")});
  negative_minimum[0]["minimum"] = "-3";
  Json bad_gtin = Json::array({item_row(2, "A1")});
  bad_gtin[0]["gtin"] = "12345";
  Json bad_flag = Json::array({item_row(2, "A1")});
  bad_flag[0]["requires_acceptance"] = "ربما";
  Json serial_text_date = Json::array({lot_row(2, "A1", "L1")});
  // The form is readable as day, month, year, but February has no 31st day.
  serial_text_date[0]["expiry"] = "31-02-2027";
  Json us_order = Json::array({lot_row(2, "A1", "L1")});
  // Read day-first, this would be month 31, so the cell is refused instead of being swapped round
  // to fit.
  us_order[0]["received_date"] = "01/31/2026";
  Json no_name = Json::array({item_row(2, "A1")});
  no_name[0]["name"] = "";
  Json opened_early = Json::array({lot_row(2, "A1", "L1")});
  opened_early[0]["opened_date"] = "2026-01-01";
  Json bad_state = Json::array({lot_row(2, "A1", "L1")});
  bad_state[0]["acceptance"] = "مرفوضة";
  Json blank_lot = Json::array({lot_row(2, "A1", "")});
  // What the page finds in the workbook itself: ranges merged over cells, formulas without a usable result.
  Json merged_category = Json::array({item_row(2, "A1"), item_row(3, "A2"), item_row(4, "A3")});
  // A cell inside a merged range arrives as an object holding the range in place of a value. Row 2
  // keeps its own category, so problems are expected for rows 3 and 4 alone.
  merged_category[1]["category"] = {{"merged", "C2:C4"}};
  merged_category[2]["category"] = {{"merged", "C2:C4"}};
  Json merged_quantity = Json::array({lot_row(2, "A1", "L1"), lot_row(3, "A2", "L1")});
  merged_quantity[1]["quantity"] = {{"merged", "D2:D3"}};
  Json formula_error = Json::array({lot_row(2, "A1", "L1")});
  // A formula cell arrives as an object with its text. With "error" present the report shows the
  // error as found; without it, as in the next case, it shows the formula with "=" put in front.
  formula_error[0]["quantity"] = {{"formula", "B2/C2"}, {"error", "#DIV/0!"}};
  Json formula_unsaved = Json::array({lot_row(2, "A1", "L1")});
  formula_unsaved[0]["unit_cost"] = {{"formula", "D2*1.15"}};
  // Arabic saved as CSV in a Western code page comes back as question marks;
  // bytes of another code page in a UTF-8 file as the replacement character.
  Json lost_letters = Json::array({item_row(2, "A1", "???? ??????")});
  Json replaced_bytes = Json::array({lot_row(2, "A1", "L1")});
  // The escaped bytes are two U+FFFD replacement characters in UTF-8, standing where two letters
  // were lost.
  replaced_bytes[0]["supplier"] = "مورد \xEF\xBF\xBD\xEF\xBF\xBDرق";
  // 1048576 is the last row an XLSX sheet can hold, so a file that reaches it may have been cut
  // off there. The row itself is otherwise valid, which keeps the expected list to one problem.
  Json full_sheet = Json::array({item_row(2, "A1"), item_row(1048576, "A9")});
  // Most cases break one thing and keep the rest valid: bad lots come with good_items so that
  // their item codes resolve and no second problem appears. The expected strings hold the full
  // message, so a change of wording in the importer has to be made here as well.
  const std::vector<BadCase> cases = {
      {"a code twice in the file", Json::array({item_row(2, "A1"), item_row(3, "A2"), item_row(4, "A1")}),
       Json::array(),
       {"الأصناف|4|كود الصنف|A1|الصف 4، العمود «كود الصنف»: كود الصنف مكرر في الملف (الصف 2) (المتوقع: كود لم "
        "يرد في صف سابق، الموجود: «A1»)"}},
      {"a code the database gives another name", Json::array({item_row(2, "DB1", "اسم آخر")}), Json::array(),
       {"الأصناف|2|كود الصنف|DB1|الصف 2، العمود «كود الصنف»: كود الصنف مستخدم بالفعل (المتوقع: كود جديد أو الاسم "
        "المسجّل «صنف مسجّل»، الموجود: «DB1»)"}},
      {"stock of an unknown item", good_items, Json::array({lot_row(2, "A1", "L1"), lot_row(3, "ZZ9", "L1")}),
       {"الأرصدة|3|كود الصنف|ZZ9|الصف 3، العمود «كود الصنف»: لا يوجد صنف بهذا الكود في الملف أو في قاعدة البيانات "
        "(المتوقع: كود صنف في ورقة الأصناف أو مسجّل من قبل، الموجود: «ZZ9»)"}},
      {"a lot twice for one item", good_items, Json::array({lot_row(2, "A1", "L1"), lot_row(3, "A1", "L1")}),
       {"الأرصدة|3|رقم التشغيلة|L1|الصف 3، العمود «رقم التشغيلة»: التشغيلة مكررة في الملف لنفس الصنف (الصف 2) "
        "(المتوقع: تشغيلة لم ترد لهذا الصنف في صف سابق، الموجود: «L1»)"}},
      {"a minimum that is no number", bad_minimum, Json::array(),
       {"الأصناف|2|الحد الأدنى|كثير|الصف 2، العمود «الحد الأدنى»: القيمة ليست رقمًا (المتوقع: رقم، الموجود: «كثير»)"}},
      {"a negative minimum, by the item form's rule", negative_minimum, Json::array(),
       {"الأصناف|2|الحد الأدنى|-3|الصف 2، العمود «الحد الأدنى»: الحد الأدنى للمخزون لا يمكن أن يكون سالبًا "
        "(المتوقع: صفر أو أكثر، الموجود: «-3»)"}},
      {"a missing name", no_name, Json::array(),
       {"الأصناف|2|اسم الصنف||الصف 2، العمود «اسم الصنف»: الرجاء إدخال كود واسم الصنف (المتوقع: اسم الصنف، "
        "الموجود: خانة فارغة)"}},
      {"a GTIN of five digits", bad_gtin, Json::array(),
       {"الأصناف|2|GTIN|12345|الصف 2، العمود «GTIN»: رقم GTIN يجب أن يكون 8 أو 12 أو 13 أو 14 رقمًا "
        "(المتوقع: رقم GTIN من 8 أو 12 أو 13 أو 14 رقمًا، الموجود: «12345»)"}},
      {"an acceptance flag that is neither yes nor no", bad_flag, Json::array(),
       {"الأصناف|2|يتطلب قبول التشغيلة|ربما|الصف 2، العمود «يتطلب قبول التشغيلة»: القيمة ليست نعم أو لا "
        "(المتوقع: نعم أو لا، الموجود: «ربما»)"}},
      {"a day that is not in the calendar", good_items, serial_text_date,
       {"الأرصدة|2|تاريخ الانتهاء|31-02-2027|الصف 2، العمود «تاريخ الانتهاء»: التاريخ غير مفهوم (المتوقع: تاريخ "
        "مثل 2027-01-31 أو 31/01/2027، الموجود: «31-02-2027»)"}},
      {"a month-first date (day-first is the order read)", good_items, us_order,
       {"الأرصدة|2|تاريخ الاستلام|01/31/2026|الصف 2، العمود «تاريخ الاستلام»: التاريخ غير مفهوم (المتوقع: تاريخ "
        "مثل 2027-01-31 أو 31/01/2027، الموجود: «01/31/2026»)"}},
      {"no quantity and a negative cost, by the receipt form's rules", good_items,
       Json::array({[] {
         // Two faults in one row: both must be listed, quantity before cost, so checking a row may
         // not stop at its first problem.
         Json r = lot_row(2, "A1", "L1", "");
         r["unit_cost"] = "-1";
         return r;
       }()}),
       {"الأرصدة|2|الكمية||الصف 2، العمود «الكمية»: الكمية يجب أن تكون أكبر من صفر (المتوقع: رقم أكبر من صفر، "
        "الموجود: خانة فارغة)",
        "الأرصدة|2|تكلفة الوحدة|-1|الصف 2، العمود «تكلفة الوحدة»: تكلفة الوحدة لا يمكن أن تكون سالبة (المتوقع: صفر "
        "أو أكثر، الموجود: «-1»)"}},
      {"a lot opened before it came", good_items, opened_early,
       {"الأرصدة|2|تاريخ الفتح|2026-01-01|الصف 2، العمود «تاريخ الفتح»: تاريخ الفتح قبل تاريخ الاستلام (المتوقع: "
        "تاريخ في يوم الاستلام 2026-01-15 أو بعده، الموجود: «2026-01-01»)"}},
      {"a state a count cannot import", good_items, bad_state,
       {"الأرصدة|2|حالة القبول|مرفوضة|الصف 2، العمود «حالة القبول»: حالة القبول غير معروفة (المتوقع: مقبولة أو "
        "بانتظار القبول أو خانة فارغة، الموجود: «مرفوضة»)"}},
      {"a lot without its number", good_items, blank_lot,
       {"الأرصدة|2|رقم التشغيلة||الصف 2، العمود «رقم التشغيلة»: رقم التشغيلة مطلوب للرصيد الافتتاحي (المتوقع: رقم "
        "التشغيلة، الموجود: خانة فارغة)"}},
      {"a category merged down three rows", merged_category, Json::array(),
       {"الأصناف|3|الفئة|C2:C4|الصف 3، العمود «الفئة»: الخلية جزء من خلايا مدمجة فلا قيمة لها في هذا الصف "
        "(المتوقع: قيمة في خلية غير مدمجة، الموجود: «C2:C4»)",
        "الأصناف|4|الفئة|C2:C4|الصف 4، العمود «الفئة»: الخلية جزء من خلايا مدمجة فلا قيمة لها في هذا الصف "
        "(المتوقع: قيمة في خلية غير مدمجة، الموجود: «C2:C4»)"}},
      {"a merged quantity is named once, not again as a blank", good_items, merged_quantity,
       {"الأرصدة|3|الكمية|D2:D3|الصف 3، العمود «الكمية»: الخلية جزء من خلايا مدمجة فلا قيمة لها في هذا الصف "
        "(المتوقع: قيمة في خلية غير مدمجة، الموجود: «D2:D3»)"}},
      {"a formula whose result is an error", good_items, formula_error,
       {"الأرصدة|2|الكمية|#DIV/0!|الصف 2، العمود «الكمية»: الصيغة في الخلية نتيجتها خطأ (المتوقع: قيمة أو صيغة "
        "نتيجتها قيمة، الموجود: «#DIV/0!»)"}},
      {"a formula saved without its result", good_items, formula_unsaved,
       {"الأرصدة|2|تكلفة الوحدة|=D2*1.15|الصف 2، العمود «تكلفة الوحدة»: الصيغة في الخلية محفوظة دون نتيجتها "
        "(المتوقع: صيغة حُسبت نتيجتها قبل الحفظ، أو قيمة، الموجود: «=D2*1.15»)"}},
      {"Arabic a Western code page turned to question marks", lost_letters, Json::array(),
       {"الأصناف|2|اسم الصنف|???? ??????|الصف 2، العمود «اسم الصنف»: في النص حروف ضاعت عند حفظ الملف بترميز لا "
        "يحملها (المتوقع: نص محفوظ بترميز UTF-8 (ملف XLSX أو CSV UTF-8)، الموجود: «???? ??????»)"}},
      {"bytes of another code page in a UTF-8 file", good_items, replaced_bytes,
       {"الأرصدة|2|المورد|مورد \xEF\xBF\xBD\xEF\xBF\xBDرق|الصف 2، العمود «المورد»: في النص حروف ضاعت عند حفظ "
        "الملف بترميز لا يحملها (المتوقع: نص محفوظ بترميز UTF-8 (ملف XLSX أو CSV UTF-8)، الموجود: «مورد "
        "\xEF\xBF\xBD\xEF\xBF\xBDرق»)"}},
      {"a sheet that reaches its last row, 1048576", full_sheet, Json::array(),
       {"الأصناف|1048576|كود الصنف|A9|الصف 1048576، العمود «كود الصنف»: الورقة تبلغ آخر صف يتسع له ملف XLSX فربما "
        "قُطعت صفوف بعده (المتوقع: ورقة من 1048575 صفًا أو أقل، الموجود: «A9»)"}},
      {"blank rows among the bad ones keep the others' numbers", with_blank,
       Json::array({lot_row(2, "A1", "L1", "-4")}),
       {"الأرصدة|2|الكمية|-4|الصف 2، العمود «الكمية»: الكمية يجب أن تكون أكبر من صفر (المتوقع: رقم أكبر من صفر، "
        "الموجود: «-4»)"}},
  };
  // A row with a merged cell is not one of the items the file would add.
  EXPECT_EQ(import(merged_category, Json::array(), true)["items"], (Json{{"new", 1}, {"existing", 0}}));
  // Of the two lots the one in row 3 has the merged quantity, so one new lot is counted.
  EXPECT_EQ(import(good_items, merged_quantity, true)["lots"], (Json{{"new", 1}, {"existing", 0}}));
  // Taken after DB1 was created, since that item belongs to the state the refused files must leave
  // alone.
  const std::string before = stock_rows();
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The dry run and the real run must report the same problems, or a preview could not be relied
    // on before writing.
    for (bool dry : {true, false}) {
      const Json report = import(c.items, c.lots, dry);
      EXPECT_EQ(problem_keys(report), c.problems);
      EXPECT_FALSE(report["written"].get<bool>());
    }
    // Compared after both runs of a case, so the trace above names the case that wrote something.
    EXPECT_EQ(stock_rows(), before);
  }
}

TEST_F(SpreadsheetImportTest, AFileWrongThroughoutListsItsFirstThousandProblemsAndCountsThemAll) {
  Json items = Json::array();
  // Rows start at 2 because the headings take row 1. The codes and names are valid and differ, so
  // each row adds exactly one problem.
  for (int i = 0; i < 1200; ++i) {
    Json r = item_row(2 + i, "C" + std::to_string(i));
    r["minimum"] = "كثير";  // a column mapped amiss
    items.push_back(std::move(r));
  }
  // A real run, not a dry one, so the empty items table at the end shows that the file was
  // refused.
  const Json report = import(items, Json::array(), false);
  EXPECT_EQ(report["problemCount"], 1200);
  // The list is cut at 1000 while problemCount goes on to 1200. ASSERT stops the test here because
  // the next line indexes the last entry.
  ASSERT_EQ(report["problems"].size(), 1000u);
  // Entry 999 comes from i = 999, which was given row 2 + 999 = 1001, so the list keeps the file's
  // order from its start.
  EXPECT_EQ(report["problems"][999]["row"], 1001);
  EXPECT_FALSE(report["written"].get<bool>());
  EXPECT_EQ(report["items"]["new"], 0);
  EXPECT_EQ(count_rows("items"), 0);
}

TEST_F(SpreadsheetImportTest, DatesAndNumbersAsSpreadsheetsWriteThem) {
  struct DateCase {
    Json cell;
    const char* expected;  // nullptr: refused
  };
  // Serial numbers count days in the spreadsheet 1900 system, where 46418 is 2027-01-31 and the
  // .75 is a time of day that is dropped. That system has a 29 February 1900 as day 60, a date
  // that did not exist, so 60 is refused and 61 is 1 March. Arabic-Indic and Persian digits read
  // like Latin ones. Two-digit years, mixed separators and impossible days are refused.
  const std::vector<DateCase> dates = {
      {46418, "2027-01-31"},        {46418.75, "2027-01-31"}, {"46418", "2027-01-31"},
      {"٤٦٤١٨", "2027-01-31"},       {"2027-01-31", "2027-01-31"}, {"2027/1/31", "2027-01-31"},
      {"31/01/2027", "2027-01-31"}, {"31.1.2027", "2027-01-31"}, {"٣١/٠١/٢٠٢٧", "2027-01-31"},
      {"۲۰۲۷-۰۱-۳۱", "2027-01-31"},  {"2027-01-31T00:00:00.000Z", "2027-01-31"}, {61, "1900-03-01"},
      {"29/02/2027", nullptr},      {"2027-13-01", nullptr},  {"31/01/27", nullptr},
      {"2027-01/31", nullptr},      {"غدًا", nullptr},         {60, nullptr},
  };
  for (const DateCase& c : dates) {
    SCOPED_TRACE(c.cell.dump());
    // Called directly, without a command or a database, because it needs nothing but the cell.
    const auto got = import_date(c.cell);
    if (c.expected) {
      // Has to be an ASSERT: the next line dereferences the optional.
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.expected);
    } else {
      // The streamed *got is evaluated only when the check fails, and then the optional holds a
      // value.
      EXPECT_FALSE(got) << *got;
    }
  }
  // The digit in the lot number is Arabic-Indic and must be stored as written, because a lot
  // number is text. In the quantity and the date below the same kind of digits are converted.
  Json lot = lot_row(2, "A1", "L١");
  lot["quantity"] = "١٢٫٥";
  // The comma groups thousands here, giving 1250.5, while the quantity above uses the Arabic
  // decimal separator and gives 12.5.
  lot["unit_cost"] = "1,250.5";
  lot["expiry"] = 46418;
  lot["received_date"] = "١٥/٠١/٢٠٢٦";
  const Json report = import(Json::array({item_row(2, "A1")}), Json::array({lot}), false);
  ASSERT_TRUE(report["problems"].empty()) << report.dump();
  // The expected values go through all_rows as a SELECT of literals, so both sides are formatted
  // alike and can be compared as text.
  EXPECT_EQ(all_rows("SELECT lot_number, quantity, unit_cost, expiry_date, received_date FROM batches"),
            all_rows("SELECT 'L١', 12.5, 1250.5, '2027-01-31', '2026-01-15'"));
}

TEST_F(SpreadsheetImportTest, ImportWritesOnceAndACorrectedFileAddsOnlyWhatWasMissing) {
  // The file repeats this code with the same name, which makes the row an existing item and not a
  // clash.
  make_item("DB1", 0, std::nullopt, "صنف مسجّل");
  Json items = Json::array({item_row(2, "A1"), item_row(3, "A2"), item_row(4, "DB1", "صنف مسجّل")});
  // Thirteen digits are accepted and stored padded to fourteen, as 04006381333931.
  items[0]["gtin"] = "4006381333931";
  items[0]["stability_days"] = "30";
  // The flag decides the status of the item's lots: A2's lot is stored as awaiting, while those of
  // A1 are released.
  items[1]["requires_acceptance"] = "نعم";
  Json lots = Json::array({lot_row(2, "A1", "L1"), lot_row(3, "A2", "L7", "3"), lot_row(4, "A1", "L2", "bad")});
  lots[0]["opened_date"] = "2026-02-01";

  const Json refused = import(items, lots, false, "أول.xlsx");
  EXPECT_EQ(problem_keys(refused).size(), 1u);
  // Two of the three lots were valid, yet neither is written: one problem holds back the whole
  // file.
  EXPECT_EQ(count_rows("batches"), 0);

  // Sent as a number this time, where the other lots send text; both are accepted.
  lots[2]["quantity"] = 4;  // the corrected file
  const Json dry = import(items, lots, true, "أول.xlsx");
  EXPECT_TRUE(dry["problems"].empty()) << dry.dump();
  EXPECT_EQ(dry["items"], (Json{{"new", 2}, {"existing", 1}}));
  EXPECT_EQ(dry["lots"], (Json{{"new", 3}, {"existing", 0}}));
  EXPECT_EQ(count_rows("batches"), 0);

  const Json done = import(items, lots, false, "أول.xlsx");
  EXPECT_TRUE(done["written"].get<bool>());
  // The three item rows name the same category and the three lots the same supplier, so one of
  // each is created.
  EXPECT_EQ(done["categories"], (Json{{"new", 1}}));
  EXPECT_EQ(done["suppliers"], (Json{{"new", 1}}));
  // L1 was opened on 2026-02-01 and its item is stable for 30 days, which gives 2026-03-03 in a
  // 28-day February. L2 belongs to the same item but is unopened, so it has no in-use expiry.
  EXPECT_EQ(all_rows("SELECT i.code, b.lot_number, b.quantity, b.status, b.opened_at, b.in_use_expiry FROM batches b "
                     "JOIN items i ON i.id = b.item_id ORDER BY b.id"),
            all_rows("VALUES ('A1', 'L1', 5.0, 'released', '2026-02-01', '2026-03-03'), "
                     "('A2', 'L7', 3.0, 'awaiting', NULL, NULL), ('A1', 'L2', 4.0, 'released', NULL, NULL)"));
  // Each imported lot also gets an incoming movement with the opening-balance reason, so the
  // ledger accounts for the quantity.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM movements WHERE type = 'in' AND reason = 'رصيد افتتاحي'"), 3);
  EXPECT_EQ(all_rows("SELECT gtin, stability_days FROM items WHERE code = 'A1'"),
            all_rows("SELECT '04006381333931', 30"));
  // One row is expected, so the refused run and the dry run before it left no audit entry.
  EXPECT_EQ(all_rows("SELECT employee_name, record_type, after_json FROM audit_log WHERE kind = 'import_spreadsheet'"),
            all_rows("SELECT 'مدير', 'import', '{\"file_name\":\"أول.xlsx\",\"item_rows\":3,\"lot_rows\":3,"
                     "\"items_new\":2,\"items_existing\":1,\"lots_new\":3,\"lots_existing\":0,"
                     "\"categories_new\":1,\"suppliers_new\":1}'"));

  // Stock used meanwhile is not put back by the same file imported again.
  ASSERT_TRUE(issue(scalar_int("SELECT id FROM items WHERE code = 'A1'"), 2,
                    scalar_int("SELECT id FROM batches WHERE lot_number = 'L1'")).ok);
  // Taken after the issue, when L1 is down from 5 to 3, so the later comparison starts from the
  // used stock.
  const std::string after_first = stock_rows();
  const Json again = import(items, lots, false, "أول.xlsx");
  EXPECT_EQ(again["items"], (Json{{"new", 0}, {"existing", 3}}));
  EXPECT_EQ(again["lots"], (Json{{"new", 0}, {"existing", 3}}));
  // The file still says 5 for L1. An existing lot is counted and left alone, so the quantity stays
  // at 3.
  EXPECT_EQ(all_rows("SELECT quantity FROM batches WHERE lot_number = 'L1'"), all_rows("SELECT 3.0"));

  // The old rows stay in the file beside the new one, and the report must tell them apart: one
  // new, three existing.
  lots.push_back(lot_row(5, "A2", "L8", "6"));
  const Json more = import(items, lots, false, "ثان.xlsx");
  EXPECT_EQ(more["lots"], (Json{{"new", 1}, {"existing", 3}}));
  EXPECT_EQ(count_rows("batches"), 4);
  EXPECT_NE(stock_rows(), after_first);
  // Checked last, once imports and an issue have both touched the same lots.
  EXPECT_TRUE(ok("check_ledger", {{"actorRole", "admin"}})["ok"].get<bool>());
}

TEST_F(SpreadsheetImportTest, RowsAsArraysInTheColumnsOrderReadAsNamedCells) {
  // The first element is the sheet's row number, then come code, name, category, unit, minimum,
  // GTIN, stability days, acceptance flag and notes. Category stands before unit, so swapping them
  // would go unnoticed by type, both being text.
  const Json items = Json::array({Json::array({2, "A1", "صنف A1", "كيمياء", "عبوة", "2", nullptr, 30, "نعم", "بارد"})});
  // The second lot stops after its quantity. The cells left off count as blank, as does the null
  // expiry, so the negative quantity is its one problem.
  const Json lots = Json::array({Json::array({2, "A1", "L1", 46418, "5", "12.5", "مورد الشرق", "2026-01-15",
                                              "2026-02-01", "مقبولة"}),
                                 Json::array({3, "A1", "L2", nullptr, "-1"})});
  EXPECT_EQ(problem_keys(import(items, lots, true)),
            std::vector<std::string>{"الأرصدة|3|الكمية|-1|الصف 3، العمود «الكمية»: الكمية يجب أن تكون أكبر من صفر "
                                     "(المتوقع: رقم أكبر من صفر، الموجود: «-1»)"});
  Json fixed = lots;
  // Drops the bad lot, leaving a file that can be written.
  fixed.erase(1);
  ASSERT_TRUE(import(items, fixed, false)["written"].get<bool>());
  // Reads most cells back under their column names, which shows that the positions in the arrays
  // landed where they should.
  EXPECT_EQ(all_rows("SELECT i.code, i.name, c.name, i.min_stock, i.stability_days, i.requires_acceptance, i.notes, "
                     "b.lot_number, b.expiry_date, b.quantity, b.unit_cost, s.name, b.received_date, b.opened_at, "
                     "b.status FROM items i JOIN categories c ON c.id = i.category_id JOIN batches b ON b.item_id = i.id "
                     "JOIN suppliers s ON s.id = b.supplier_id"),
            all_rows("SELECT 'A1', 'صنف A1', 'كيمياء', 2.0, 30, 1, 'بارد', 'L1', '2027-01-31', 5.0, 12.5, 'مورد الشرق', "
                     "'2026-01-15', '2026-02-01', 'released'"));
}

TEST_F(SpreadsheetImportTest, AFileSentInBatchesImportsAsOneAndLeavesNoStagedRows) {
  Json items = Json::array();
  Json lots = Json::array();
  for (int i = 0; i < 30; ++i) {
    items.push_back(item_row(2 + i, "B" + std::to_string(i)));
    lots.push_back(lot_row(2 + i, "B" + std::to_string(i), "L" + std::to_string(i)));
  }
  // Index 25 is sheet row 27, the number the report has to give even though the row arrives in a
  // later batch than the first ones.
  lots[25]["quantity"] = "صفر";
  // Sends the half-open range from..to of both sheets under one import id.
  const auto stage = [&](const std::string& id, int from, int to) {
    Json part_items = Json::array();
    Json part_lots = Json::array();
    for (int i = from; i < to; ++i) {
      part_items.push_back(items[i]);
      part_lots.push_back(lots[i]);
    }
    return ok("stage_import_rows", {{"importId", id}, {"items", part_items}, {"lots", part_lots}, {"actorRole", "admin"}});
  };
  // The count covers both sheets and adds up per import id: 10 items and 10 lots make 20, and the
  // second batch brings it to 40.
  EXPECT_EQ(stage("f1", 0, 10)["staged"], 20);
  EXPECT_EQ(stage("f1", 10, 20)["staged"], 40);
  // Another file's batches, staged meanwhile, stay apart.
  stage("f2", 0, 1);
  // Passes row index 20 along with the command itself, while indexes 0 to 19 and 21 to 29 are
  // staged. The run has to join both sources to see all 30 rows of each sheet.
  const auto run = [&](bool dry) {
    return ok("import_spreadsheet", {{"fileName", "كبير.xlsx"}, {"importId", "f1"},
                                     {"items", Json::array({items[20]})}, {"lots", Json::array({lots[20]})},
                                     {"dryRun", dry}, {"actorRole", "admin"}});
  };
  // The last batch goes with the run.
  for (int i = 21; i < 30; ++i) {
    ok("stage_import_rows", {{"importId", "f1"}, {"items", Json::array({items[i]})}, {"lots", Json::array({lots[i]})},
                             {"actorRole", "admin"}});
  }
  const Json dry = run(true);
  EXPECT_EQ(problem_keys(dry), (std::vector<std::string>{
                                   "الأرصدة|27|الكمية|صفر|الصف 27، العمود «الكمية»: القيمة ليست رقمًا (المتوقع: رقم، "
                                   "الموجود: «صفر»)"}));
  // A refused file keeps its staged rows for the corrected run; nothing is written.
  EXPECT_FALSE(run(false)["written"].get<bool>());
  EXPECT_EQ(count_rows("items"), 0);
  // Empties the staging for f1, so the corrected file below can be sent again from the start under
  // the same id.
  ok("discard_import", {{"importId", "f1"}, {"actorRole", "admin"}});
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM import_staging WHERE import_id = 'f1'"), 0);

  lots[25]["quantity"] = "0.5";
  // Index 20 is left out again because run() carries it, and the corrected lot 25 goes with the
  // single-row batches that follow.
  stage("f1", 0, 20);
  for (int i = 21; i < 30; ++i) {
    ok("stage_import_rows", {{"importId", "f1"}, {"items", Json::array({items[i]})}, {"lots", Json::array({lots[i]})},
                             {"actorRole", "admin"}});
  }
  const Json done = run(false);
  EXPECT_TRUE(done["written"].get<bool>()) << done.dump();
  // 20 rows staged together, 9 staged singly and 1 sent with the run make 30.
  EXPECT_EQ(done["items"]["new"], 30);
  EXPECT_EQ(done["lots"]["new"], 30);
  // A written import clears its own staged rows. The two of f2, one item and one lot, must survive
  // it.
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM import_staging WHERE import_id = 'f1'"), 0);
  EXPECT_EQ(scalar_int("SELECT COUNT(*) FROM import_staging WHERE import_id = 'f2'"), 2);
  // One audit entry for the whole file, with row counts that take in the staged batches as well as
  // the last one.
  EXPECT_EQ(all_rows("SELECT after_json FROM audit_log WHERE kind = 'import_spreadsheet'"),
            all_rows("SELECT '{\"file_name\":\"كبير.xlsx\",\"item_rows\":30,\"lot_rows\":30,\"items_new\":30,"
                     "\"items_existing\":0,\"lots_new\":30,\"lots_existing\":0,\"categories_new\":1,"
                     "\"suppliers_new\":1}'"));
  // An id of spaces is refused even though there are no rows to stage.
  EXPECT_EQ(fail("stage_import_rows", {{"importId", "  "}, {"items", Json::array()}, {"lots", Json::array()},
                                       {"actorRole", "admin"}}),
            "معرّف الاستيراد غير صحيح");
}

TEST_F(SpreadsheetImportTest, AnExportedLaboratoryImportsIntoAnEmptyOneUnchanged) {
  const std::int64_t cat = ok("create_category", {{"input", {{"name", "دم"}}}})["id"].get<std::int64_t>();
  // The remainders mix the optional fields: odd items have a category, every third from 0 requires
  // acceptance, every fourth has notes, and items 0, 5 and 10 have stability days of 14, 19 and
  // 24. The export has to carry both filled and empty cells.
  for (int i = 0; i < 12; ++i) {
    const std::string code = "R" + std::to_string(100 + i);
    Json input = {{"code", code}, {"name", "كاشف " + std::to_string(i)}, {"unit", i % 2 ? "علبة" : "قارورة"},
                  {"min_stock", i * 1.5}, {"requires_acceptance", i % 3 == 0}, {"notes", i % 4 ? Json() : Json("يحفظ باردًا")}};
    if (i % 2) input["category_id"] = cat;
    if (i % 5 == 0) input["stability_days"] = 14 + i;
    const std::int64_t item = ok("create_item", {{"input", input}})["id"].get<std::int64_t>();
    // Lots hold 10, 12.25 and 14.5. The third has no expiry date and only the second names a
    // supplier.
    for (int l = 0; l < 3; ++l) {
      Json r = receive_input(item, 10 + l * 2.25, l == 2 ? "" : "2027-0" + std::to_string(l + 1) + "-15",
                             "2026-0" + std::to_string(l + 1) + "-02", "LOT-" + std::to_string(l));
      r["unit_cost"] = 3.75 + i;
      if (l == 1) r["supplier_id"] = make_supplier("مورد " + std::to_string(i % 3));
      const std::int64_t batch = ok("receive_stock", {{"input", r}})["id"].get<std::int64_t>();
      // Skips items that require acceptance and takes 4.5 from the first lot of the others,
      // leaving 5.5. The export must therefore carry the remaining quantity, not the one received.
      if (l == 0 && i % 3 != 0) ASSERT_TRUE(issue(item, 4.5, batch).ok);
    }
  }
  // Compares names and codes instead of ids, which may differ in the new database. The LEFT JOIN
  // keeps lots without a supplier, and the ordering makes the result independent of insertion
  // order.
  const auto lots_query = [this] {
    return all_rows("SELECT i.code, b.lot_number, b.expiry_date, b.quantity, b.unit_cost, s.name, b.received_date, "
                    "b.status, b.opened_at FROM batches b JOIN items i ON i.id = b.item_id "
                    "LEFT JOIN suppliers s ON s.id = b.supplier_id ORDER BY i.code, b.lot_number");
  };
  const auto items_query = [this] {
    return all_rows("SELECT i.code, i.name, c.name, i.unit, i.min_stock, i.gtin, i.stability_days, "
                    "i.requires_acceptance, i.notes FROM items i LEFT JOIN categories c ON c.id = i.category_id "
                    "ORDER BY i.code");
  };
  // These snapshots have to be taken now, because app_ is about to be replaced by one over another
  // folder.
  const std::string items_before = items_query();
  const std::string lots_before = lots_query();
  const std::string value_before = ok("report_stock_value").dump();
  Json exported = ok("export_spreadsheet");
  ASSERT_EQ(exported["items"].size(), 12u);
  // 12 items with 3 lots each.
  ASSERT_EQ(exported["lots"].size(), 36u);
  // The page numbers the rows as the sheet does: headings on row 1.
  for (auto* sheet : {&exported["items"], &exported["lots"]}) {
    int row = 2;
    // Added here because the import reads the row number from the row itself and uses it to name
    // problems.
    for (Json& r : *sheet) r["row"] = row++;
  }

  // An empty laboratory in a data folder of its own.
  app_.reset();
  app_ = std::make_unique<AppState>(open_data_folder(dir_.path() / "empty"), dir_.path() / "empty", clock_, platform_);
  // A low iteration count keeps password hashing quick; it is set before the sign-in that follows.
  app_->set_password_iterations(1000);
  // The old token belongs to the laboratory just closed, so it is dropped before signing in to the
  // new one.
  token_.reset();
  sign_in_admin();
  // Without an empty start, the counts of new items and lots below would prove nothing.
  ASSERT_EQ(count_rows("items"), 0);

  const Json report = import(exported["items"], exported["lots"], false, "تصدير.xlsx");
  ASSERT_TRUE(report["problems"].empty()) << report["problems"].dump();
  EXPECT_EQ(report["items"]["new"], 12);
  EXPECT_EQ(report["lots"]["new"], 36);
  EXPECT_EQ(items_query(), items_before);
  EXPECT_EQ(lots_query(), lots_before);
  // Total value depends on quantities and unit costs together, so a number altered on the way
  // through the sheet would show here.
  EXPECT_EQ(ok("report_stock_value").dump(), value_before);
  EXPECT_TRUE(ok("check_ledger", {{"actorRole", "admin"}})["ok"].get<bool>());
  // And once more, into the laboratory it made: nothing changes.
  const Json again = import(exported["items"], exported["lots"], false, "تصدير.xlsx");
  // The lots are recognised as their own earlier import, so the quantities are not added a second
  // time.
  EXPECT_EQ(again["lots"], (Json{{"new", 0}, {"existing", 36}}));
  EXPECT_EQ(lots_query(), lots_before);
}

}  // namespace
}  // namespace qalvex::testing
