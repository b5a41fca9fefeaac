// The record writer's numbers and texts read exactly as the JSON documents write them.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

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

}  // namespace
}  // namespace qalvex::testing
