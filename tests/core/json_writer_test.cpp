// The record writer's numbers and texts read exactly as the JSON documents write them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "db/connection.h"
#include "db/statement.h"
#include "json.h"
#include "json_writer.h"

namespace qalvex::testing {
namespace {

std::string written(double v) {
  std::string out;
  JsonWriter(out).number(v);
  return out;
}

std::string document(double v) { return Json(v).dump(); }

struct NumberCase {
  double value;
  const char* text;
};

const NumberCase kNumbers[] = {
    {0.0, "0.0"},          {-0.0, "-0.0"},         {1.0, "1.0"},          {12.5, "12.5"},
    {-7.0, "-7.0"},        {0.1, "0.1"},           {0.0001, "0.0001"},    {0.00001, "1e-05"},
    {1.5e-5, "1.5e-05"},   {10.0004, "10.0004"},   {1e15, "1e+15"}, {123456789012345.0, "123456789012345.0"},
    {1e16, "1e+16"},       {1.25e17, "1.25e+17"},  {123456789.125, "123456789.125"},
    {1e100, "1e+100"},     {5e-324, "5e-324"},     {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    // Where the shortest digits would be "3.74938768840068e+155", the documents write 17.
    {3.7493876884006798e+155, "3.7493876884006798e+155"},
};

class JsonNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(JsonNumbers, WrittenAsTheDocumentWritesThem) {
  EXPECT_EQ(written(GetParam().value), GetParam().text);
  EXPECT_EQ(written(GetParam().value), document(GetParam().value));
}

INSTANTIATE_TEST_SUITE_P(Table, JsonNumbers, ::testing::ValuesIn(kNumbers));

TEST(JsonWriterNumbers, NonFiniteNumbersAreNull) {
  EXPECT_EQ(written(std::numeric_limits<double>::infinity()), "null");
  EXPECT_EQ(written(std::nan("")), "null");
}

TEST(JsonWriterTexts, EscapesAndMalformedBytesAsTheDocument) {
  for (const std::string text : {std::string("plain"), std::string("قلفكس"), std::string("a\"b\\c\n\t\x01"),
                                 std::string("bad \xff byte"), std::string("\xed\xa0\x80 surrogate")}) {
    std::string out;
    JsonWriter(out).string(text);
    EXPECT_EQ(out, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)) << text;
  }
}

TEST(JsonWriterObjects, EachMemberWrittenByItsTypeInTheOrderGiven) {
  const std::optional<std::string> none;
  const std::optional<std::int64_t> some = 7;
  std::string out;
  JsonWriter(out).object("z", std::int64_t{3}, "a", 2.5, "on", true, "text", std::string("قلفكس"), "literal", "x",
                         "absent", none, "present", some);
  EXPECT_EQ(out, R"({"z":3,"a":2.5,"on":true,"text":"قلفكس","literal":"x","absent":null,"present":7})");
  const Json doc = Json::parse(out);
  EXPECT_TRUE(doc.at("literal").is_string());
  EXPECT_TRUE(doc.at("on").is_boolean());
}

TEST(JsonWriterObjects, ObjectTextAndJsonTextAreWholeDocuments) {
  EXPECT_EQ(object_text([](JsonWriter& w) { w.integer_field("ended", 2); }), R"({"ended":2})");
  EXPECT_EQ(object_text([](JsonWriter&) {}), "{}");
  EXPECT_EQ(json_text(std::string("a\"b"), [](JsonWriter& w, const std::string& t) { w.string(t); }), R"("a\"b")");
}

// Rows of a query with a text that may be null, written one object per row.
std::string rows_of(Connection& db, const char* sql) {
  auto st = db.prepare(sql);
  return row_objects_text(st, [](JsonWriter& w, Statement& row) {
    w.integer_field("id", row.get_int(0));
    w.opt_text_field("name", row.get_opt_text(1));
  });
}

TEST(JsonWriterRows, OneObjectPerRowInOrderAndAnEmptyArrayForNone) {
  Connection db(":memory:");
  EXPECT_EQ(rows_of(db, "SELECT 1, 'a' UNION ALL SELECT 2, NULL UNION ALL SELECT 3, 'ج'"),
            R"([{"id":1,"name":"a"},{"id":2,"name":null},{"id":3,"name":"ج"}])");
  EXPECT_EQ(rows_of(db, "SELECT 1, 'a' WHERE 0"), "[]");
}

TEST(JsonWriterRows, RowsAfterOtherMembersKeepTheirCommas) {
  Connection db(":memory:");
  auto st = db.prepare("SELECT 10 UNION ALL SELECT 20");
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.integer_field("count", 2);
  w.key("rows");
  write_rows(w, st, [&](Statement& row) { w.integer(row.get_int(0)); });
  w.text_field("after", "end");
  w.end_object();
  EXPECT_EQ(out, R"({"count":2,"rows":[10,20],"after":"end"})");
}

}  // namespace
}  // namespace qalvex::testing
