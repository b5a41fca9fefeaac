#include "labels/gs1.h"

#include <gtest/gtest.h>

#include "error.h"

namespace qalvex::testing {
namespace {

constexpr const char* kToday = "2026-03-10";
#define GS "\x1d"

// A scan and what it must give: the fields, or the refusal's text (`error`
// non-null: nothing else is looked at, since nothing comes back).
struct ParseCase {
  const char* name;
  std::string scanned;
  const char* gtin = nullptr;
  const char* lot = nullptr;
  const char* expiry = nullptr;
  const char* production = nullptr;
  const char* serial = nullptr;
  const char* error = nullptr;
  std::size_t elements = 0;
  const char* best_before = nullptr;
  const char* lost = nullptr;  // "<ai>:<kept>|<next ai>:<date>" of a possibly lost separator
  const char* ref = nullptr;   // where the rule the case checks comes from
};

std::string lost_text(const std::optional<gs1::LostSeparator>& l) {
  return l ? l->ai + ":" + l->kept + "|" + l->next_ai + ":" + l->date : "<none>";
}

std::string text(const std::optional<std::string>& v) { return v.value_or("<none>"); }
std::string text(const char* v) { return v ? v : "<none>"; }

class Gs1Parse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(Gs1Parse, GivesTheFieldsOrRefusesNamingTheField) {
  const ParseCase& c = GetParam();
  if (c.ref) RecordProperty("reference", c.ref);
  if (c.error) {
    try {
      gs1::parse(c.scanned, kToday);
      FAIL() << "parsed " << c.scanned;
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    return;
  }
  const gs1::ElementString got = gs1::parse(c.scanned, kToday);
  EXPECT_EQ(text(got.gtin), text(c.gtin));
  EXPECT_EQ(text(got.lot), text(c.lot));
  EXPECT_EQ(text(got.expiry_date), text(c.expiry));
  EXPECT_EQ(text(got.production_date), text(c.production));
  EXPECT_EQ(text(got.serial), text(c.serial));
  EXPECT_EQ(got.elements.size(), c.elements);
  EXPECT_EQ(text(got.best_before_date), text(c.best_before));
  EXPECT_EQ(lost_text(got.lost_separator), text(c.lost));
}

// Examples of element strings from GS1's General Specifications and GS1
// DataMatrix guideline, then made-up scans as hand-held scanners type them.
static const ParseCase kParseCases[] = {
    // GS1's examples.
    {.name = "gs1_gtin_and_net_weight", .scanned = "(01)95012345678903(3103)000123", .gtin = "95012345678903",
     .elements = 2},
    {.name = "gs1_gtin_expiry_lot", .scanned = "(01)09506000134352(17)201225(10)ABC123", .gtin = "09506000134352",
     .lot = "ABC123", .expiry = "2020-12-25", .elements = 3},
    {.name = "gs1_datamatrix_raw", .scanned = "]d2" "0109506000117843" "11141231" "101234AB", .gtin = "09506000117843",
     .lot = "1234AB", .production = "2014-12-31", .elements = 3},
    {.name = "gs1_sscc", .scanned = "]C100106141411234567897", .elements = 1},
    // Made-up scans.
    {.name = "lot_then_separator_then_expiry_day_00", .scanned = "010506091751001110628S93R" GS "17241000218898847482518646",
     .gtin = "05060917510011", .lot = "628S93R", .expiry = "2024-10-31", .serial = "8898847482518646", .elements = 4},
    {.name = "gs1_128_with_separator_and_serial", .scanned = "]C1" "0109506000134376" "17271100" "10AB-123" GS "21SN9",
     .gtin = "09506000134376", .lot = "AB-123", .expiry = "2027-11-30", .serial = "SN9", .elements = 4},
    {.name = "day_00_is_the_last_day_of_february_in_a_leap_year", .scanned = "]d2" "0109506000134352" "17280200",
     .gtin = "09506000134352", .expiry = "2028-02-29", .elements = 2},
    {.name = "production_day_00_is_the_first_day", .scanned = "(11)250700(01)09506000134352",
     .gtin = "09506000134352", .production = "2025-07-01", .elements = 2},
    {.name = "year_76_is_fifty_years_ahead", .scanned = "(17)760101", .expiry = "2076-01-01", .elements = 1},
    {.name = "year_77_is_last_century", .scanned = "(17)770101", .expiry = "1977-01-01", .elements = 1},
    {.name = "separator_after_fixed_field_tolerated", .scanned = "]Q3" "0109506000134352" GS "10L1", .gtin = "09506000134352",
     .lot = "L1", .elements = 2},
    {.name = "databar_prefix", .scanned = "]e0" "0109506000134352" "17261231", .gtin = "09506000134352",
     .expiry = "2026-12-31", .elements = 2},
    {.name = "hri_with_spaces", .scanned = "(01) 09506000134352 (10) LOT(7)X", .gtin = "09506000134352",
     .lot = "LOT(7)X", .elements = 2},
    {.name = "lot_of_20", .scanned = "(10)ABCDEFGHIJ0123456789", .lot = "ABCDEFGHIJ0123456789", .elements = 1},
    {.name = "trailing_carriage_return", .scanned = "0109506000134352\r", .gtin = "09506000134352", .elements = 1},
    {.name = "ean13_bare", .scanned = "4006381333931", .gtin = "04006381333931", .elements = 1},
    {.name = "ean8_bare", .scanned = "96385074", .gtin = "00000096385074", .elements = 1},
    {.name = "upc_a_with_symbology", .scanned = "]E0012345678905", .gtin = "00012345678905", .elements = 1},
    {.name = "repeated_same_value_kept_once", .scanned = "(10)A(10)A", .lot = "A", .elements = 1},
    // Refusals, each naming the field.
    {.name = "wrong_check_digit", .scanned = "(01)09506000134353(10)X",
     .error = "رقم التحقق في رقم الصنف العالمي (GTIN) غير صحيح"},
    {.name = "wrong_sscc_check_digit", .scanned = "(00)106141411234567890",
     .error = "رقم التحقق في رقم وحدة الشحن (SSCC) غير صحيح"},
    {.name = "february_30", .scanned = "(01)09506000134352(17)260230",
     .error = "تاريخ انتهاء الصلاحية غير صحيح: التاريخ 260230 غير موجود"},
    {.name = "month_13", .scanned = "]C1" "11261301", .error = "تاريخ الإنتاج غير صحيح: التاريخ 261301 غير موجود"},
    {.name = "february_29_not_leap", .scanned = "(17)270229",
     .error = "تاريخ انتهاء الصلاحية غير صحيح: التاريخ 270229 غير موجود"},
    {.name = "lot_of_21", .scanned = "(10)ABCDEFGHIJ0123456789X", .error = "رقم التشغيلة (LOT) أطول من 20 حرفًا"},
    {.name = "lot_of_21_raw", .scanned = "]C1" "10ABCDEFGHIJ0123456789X", .error = "رقم التشغيلة (LOT) أطول من 20 حرفًا"},
    {.name = "unknown_ai", .scanned = "(01)09506000134352(259)X", .error = "معرّف التطبيق (AI) 259 غير معروف"},
    {.name = "trailing_garbage_raw", .scanned = "]d2" "0109506000134352" "17261231" "x!",
     .error = "نص زائد غير مفهوم بعد تاريخ انتهاء الصلاحية: x!"},
    {.name = "trailing_garbage_hri", .scanned = "(17)261231abc",
     .error = "نص زائد غير مفهوم بعد تاريخ انتهاء الصلاحية: abc"},
    {.name = "gtin_cut_short", .scanned = "]C1" "01095060001343", .error = "رقم الصنف العالمي (GTIN) ناقص: يجب أن يكون 14 خانة"},
    {.name = "empty_lot", .scanned = "]C1" "10" GS "17261231", .error = "رقم التشغيلة (LOT) فارغ"},
    {.name = "lot_with_a_control_character", .scanned = "]C1" "10A\x7f" "B", .error = "رقم التشغيلة (LOT) يحوي حرفًا غير مسموح به في رموز GS1"},
    {.name = "lot_with_arabic", .scanned = "(10)دفعة", .error = "رقم التشغيلة (LOT) يحوي حرفًا غير مسموح به في رموز GS1"},
    {.name = "two_lots", .scanned = "(10)A(10)B", .error = "رقم التشغيلة (LOT) مكرر في الرمز بقيمتين مختلفتين"},
    {.name = "not_gs1_at_all", .scanned = "hello", .error = "الرمز الممسوح ليس رمز GS1 مفهومًا: hello"},
    {.name = "bare_digits_of_wrong_length", .scanned = "1234567", .error = "رقم GTIN يجب أن يكون 8 أو 12 أو 13 أو 14 رقمًا"},
    {.name = "only_a_prefix", .scanned = "]C1", .error = "الرمز الممسوح فارغ"},

    // Rules of the GS1 General Specifications (section 3, the AI definitions;
    // 5.10 and 7.8, symbology identifiers, FNC1 and predefined lengths; 7.12,
    // dates; 7.9, check digits) and of GS1 Digital Link URI Syntax, each case
    // written here from the rule it names.
    {.name = "internal_ai_91_after_lot", .scanned = "]d2" "0109506000134352" "17271130" "10LBL-9" GS "91QLV:123456-4-1234",
     .gtin = "09506000134352", .lot = "LBL-9", .expiry = "2027-11-30", .elements = 4,
     .ref = "GenSpecs 3.9.14: AIs 91-99, company internal information, X..90"},
    {.name = "internal_ai_99_last", .scanned = "]C1" "0109506000134352" "9912", .gtin = "09506000134352", .elements = 2,
     .ref = "GenSpecs 3.9.14: AI 99 is two digits, its value runs to the end"},
    {.name = "internal_ai_of_91_characters", .scanned = "(91)" + std::string(91, 'A'),
     .error = "معلومات داخلية للشركة (91) أطول من 90 حرفًا", .ref = "GenSpecs 3.9.14: X..90"},
    {.name = "tpx_235", .scanned = "]d2" "0109506000134352" "235TPX-0001", .gtin = "09506000134352", .elements = 2,
     .ref = "GenSpecs 3.2.14: AI 235, third-party controlled serialised extension, X..28"},
    {.name = "customer_part_and_mto_variant", .scanned = "(241)PART-7(242)123456", .elements = 2,
     .ref = "GenSpecs 3.2.7, 3.2.8: AI 241 X..30, AI 242 N..6"},
    {.name = "mto_variant_of_seven_digits", .scanned = "(242)1234567", .error = "قيمة المعرّف (AI) 242 أطول من 6 حرفًا",
     .ref = "GenSpecs 3.2.8: AI 242 N..6"},
    {.name = "ship_to_gln_410", .scanned = "]C1" "4109501101530003" "10A1", .lot = "A1", .elements = 2,
     .ref = "GenSpecs 3.7.9, 7.8.5: AI 410 N13 with check digit; prefix 41 predefines its length"},
    {.name = "ship_to_gln_410_bad_check", .scanned = "(410)9501101530004",
     .error = "رقم التحقق في قيمة المعرّف (AI) 410 غير صحيح", .ref = "GenSpecs 7.9.1: the mod-10 check digit"},
    {.name = "origin_422_then_separator", .scanned = "]C1" "422682" GS "10A1", .lot = "A1", .elements = 2,
     .ref = "GenSpecs 3.7.14, 7.8.5: AI 422 N3; prefix 42 is not predefined, so FNC1 follows it"},
    {.name = "origin_422_without_its_separator", .scanned = "]C1" "422682" "10A1",
     .error = "بلد المنشأ أطول من 3 خانة: ينقصه فاصل بعده", .ref = "GenSpecs 7.8.5: FNC1 after every AI not predefined"},
    {.name = "gsin_402_of_17", .scanned = "(402)95201234567890122", .elements = 1,
     .ref = "GenSpecs 3.7.3: AI 402 N17 with check digit"},
    {.name = "expiry_time_7003", .scanned = "]C1" "0109506000134352" "70032712311530" GS "10L7", .gtin = "09506000134352",
     .lot = "L7", .elements = 3, .ref = "GenSpecs 3.8.2: AI 7003 N10 YYMMDDHHMM"},
    {.name = "expiry_time_7003_hour_25", .scanned = "(7003)2712312500",
     .error = "وقت انتهاء الصلاحية غير صحيح: التاريخ 2712312500 غير موجود", .ref = "GenSpecs 3.8.2: HH 00-23"},
    {.name = "protocol_7240", .scanned = "(01)09506000134352(7240)PROT-12", .gtin = "09506000134352", .elements = 2,
     .ref = "GenSpecs 3.8.27: AI 7240 X..20"},
    {.name = "nhrn_714", .scanned = "(714)5601234(10)B2", .lot = "B2", .elements = 2,
     .ref = "GenSpecs 3.8.19: AIs 710-716, national healthcare reimbursement numbers, X..20"},
    {.name = "measure_3103_needs_no_separator", .scanned = "]C1" "0109506000134352" "3103000123" "10LOT", .gtin = "09506000134352",
     .lot = "LOT", .elements = 3, .ref = "GenSpecs 7.8.5: prefix 31 predefines 4+6"},
    {.name = "measure_3106_is_not_assigned", .scanned = "]C1" "0109506000134352" "3106000123",
     .error = "معرّف التطبيق (AI) 3106 غير معروف", .ref = "GenSpecs 3.6.2: fourth digit 0-5 only"},
    {.name = "unknown_three_digit_ai_named_whole", .scanned = "]C1" "2599X", .error = "معرّف التطبيق (AI) 259 غير معروف",
     .ref = "GenSpecs 7.8.5: the first two digits give the AI's length"},
    {.name = "cset39_8010", .scanned = "(8010)ABC#1/-", .elements = 1, .ref = "GenSpecs 3.9.11, 7.11: AI 8010 in set 39"},
    {.name = "cset39_8010_lower_case", .scanned = "(8010)abc",
     .error = "قيمة المعرّف (AI) 8010 يحوي حرفًا غير مسموح به في رموز GS1", .ref = "GenSpecs 7.11: set 39 has no lower case"},
    {.name = "dotcode_symbology", .scanned = "]J1" "0109506000134352" "10ABC", .gtin = "09506000134352", .lot = "ABC",
     .elements = 2, .ref = "GenSpecs 5.10: ]J1 is GS1 DotCode"},
    {.name = "dotcode_leading_fnc1", .scanned = "]J1" GS "0109506000134352" "17280229", .gtin = "09506000134352",
     .expiry = "2028-02-29", .elements = 2, .ref = "GenSpecs 5.10: FNC1 in first position is not data"},
    {.name = "best_before_only", .scanned = "(01)09506000134352(15)271200", .gtin = "09506000134352", .elements = 2,
     .best_before = "2027-12-31", .ref = "GenSpecs 3.4.4, 7.12: AI 15, DD 00 is the month's last day"},
    {.name = "expiry_day_00_february_not_leap", .scanned = "(17)270200", .expiry = "2027-02-28", .elements = 1,
     .ref = "GenSpecs 7.12: DD 00 means the last day of the month"},
    {.name = "production_day_00_is_refused_nowhere", .scanned = "(13)270200", .elements = 1,
     .ref = "GenSpecs 3.4.3: AI 13 takes DD 00"},
    {.name = "bare_digits_expiry_and_lot", .scanned = "17271231101006", .lot = "1006", .expiry = "2027-12-31", .elements = 2,
     .ref = "GenSpecs 3.4.6, 3.2.2: (17)(10) without symbology identifier or parentheses"},
    {.name = "bare_digits_production_and_lot", .scanned = "11250700101234", .lot = "1234", .production = "2025-07-01",
     .elements = 2, .ref = "GenSpecs 3.4.2: (11)(10), check digit of no GTIN"},
    {.name = "bare_digits_expiry_alone", .scanned = "17271231", .expiry = "2027-12-31", .elements = 1,
     .ref = "GenSpecs 3.4.6: (17) alone, eight digits that fail a GTIN-8's check digit"},
    {.name = "bare_digits_lot_without_date_is_a_gtin_error", .scanned = "1012345678",
     .error = "رقم GTIN يجب أن يكون 8 أو 12 أو 13 أو 14 رقمًا", .ref = "no date: not read as elements"},
    {.name = "digital_link_path_and_query", .scanned = "https://id.gs1.org/01/09506000134352/10/ABC%2F1?17=271231",
     .gtin = "09506000134352", .lot = "ABC/1", .expiry = "2027-12-31", .elements = 3,
     .ref = "GS1 Digital Link URI Syntax 1.2, 4.4 and 4.9: key and qualifiers in the path, attributes in the query"},
    {.name = "digital_link_host_path_and_other_query", .scanned = "]Q1HTTPS://example.com/lab/items/01/09506000134352?17=271200&linkType=all",
     .gtin = "09506000134352", .expiry = "2027-12-31", .elements = 2,
     .ref = "GS1 Digital Link URI Syntax 1.2, 4.2: a custom path before the primary key, non-numeric keys ignored"},
    {.name = "digital_link_without_a_key", .scanned = "https://example.com/about",
     .error = "عنوان GS1 Digital Link لا يحمل معرّفًا: https://example.com/about", .ref = "Digital Link 4.4"},
    {.name = "lost_separator_before_expiry", .scanned = "]C1" "0109506000134352" "10LOT4217271231", .gtin = "09506000134352",
     .lot = "LOT4217271231", .elements = 2, .lost = "10:LOT42|17:2027-12-31",
     .ref = "GenSpecs 7.8.5: a variable value runs to FNC1; the tail reads as (17) and a real date"},
    {.name = "no_lost_separator_warning_without_a_real_date", .scanned = "]C1" "0109506000134352" "10LOT4217271331",
     .gtin = "09506000134352", .lot = "LOT4217271331", .elements = 2, .ref = "month 13 is no date"},
    {.name = "no_lost_separator_warning_when_expiry_is_there", .scanned = "]C1" "17271231" "10LOT4217271231",
     .lot = "LOT4217271231", .expiry = "2027-12-31", .elements = 2, .ref = "the code carries (17) already"},
};
INSTANTIATE_TEST_SUITE_P(Scans, Gs1Parse, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct GtinCase {
  const char* name;
  const char* input;
  const char* normalized;  // nullptr: refused
};
class GtinNormalize : public ::testing::TestWithParam<GtinCase> {};

TEST_P(GtinNormalize, PadsToFourteenOrRefuses) {
  const GtinCase& c = GetParam();
  if (!c.normalized) {
    EXPECT_THROW(gs1::normalize_gtin(c.input), CommandError);
    return;
  }
  EXPECT_EQ(gs1::normalize_gtin(c.input), c.normalized);
}

static const GtinCase kGtinCases[] = {
    {"gtin14", "09506000134352", "09506000134352"},
    {"gtin13", "9506000134352", "09506000134352"},
    {"gtin12", "012345678905", "00012345678905"},
    {"gtin8", "96385074", "00000096385074"},
    {"bad_check", "9506000134353", nullptr},
    {"eleven_digits", "01234567890", nullptr},
    {"letters", "95060001343A2", nullptr},
    {"empty", "", nullptr},
    {"fifteen_digits", "009506000134352", nullptr},
};
INSTANTIATE_TEST_SUITE_P(Gtins, GtinNormalize, ::testing::ValuesIn(kGtinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// GS1's rule for two-digit years: 51 or more ahead is last century, 50 or more back is next.
TEST(Gs1Century, FollowsTheFiftyYearWindow) {
  const struct {
    int yy, current, expected;
  } cases[] = {{26, 2026, 2026}, {76, 2026, 2076}, {77, 2026, 1977}, {99, 2026, 1999}, {0, 2026, 2000},
               {10, 2060, 2110}, {11, 2060, 2011}, {9, 2060, 2109},  {60, 2010, 2060}, {61, 2010, 1961}};
  for (const auto& c : cases) EXPECT_EQ(gs1::century_year(c.yy, c.current), c.expected) << c.yy << " in " << c.current;
}

}  // namespace
}  // namespace qalvex::testing
