// What is written from the server's route table for the route fuzzer (a seed
// per route, the dictionary), each seed answered by its own route, and the
// front's reading of request heads from bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "assets.h"
#include "backups.h"
#include "connection_front.h"
#include "fixture.h"
#include "http_exchange.h"
#include "http_server.h"
#include "route_facts.h"

namespace qalvex::testing {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A dictionary entry as route_fuzz_dictionary writes a printable text.
std::string entry(const std::string& text) { return "\"" + text + "\"\n"; }

class RouteFactsTest : public AppTest {};

TEST_F(RouteFactsTest, EveryRouteHasAFuzzSeedInTheBuild) {
  std::set<std::string> names;
  for (const Route& route : http_routes()) {
    const auto seed = std::filesystem::path(QALVEX_ROUTE_SEEDS) / route.name;
    ASSERT_TRUE(std::filesystem::exists(seed)) << "no fuzz seed for the route " << route.pattern;
    ASSERT_FALSE(route_fuzz_seed(route).empty()) << "no fuzz seed written for the route " << route.pattern;
    EXPECT_EQ(read_text(seed), route_fuzz_seed(route)) << route.name;
    EXPECT_TRUE(names.insert(route.name).second) << "two routes named " << route.name;
  }
  for (const auto& file : std::filesystem::directory_iterator(QALVEX_ROUTE_SEEDS)) {
    EXPECT_TRUE(names.contains(file.path().filename().string())) << "a seed of no route: " << file.path();
  }
}

TEST_F(RouteFactsTest, TheDictionaryHoldsEveryPathAndQueryName) {
  const std::string dict = route_fuzz_dictionary(registry_);
  EXPECT_EQ(dict, read_text(QALVEX_ROUTE_DICT)) << "the build's dictionary is stale";
  for (const auto& [name, command] : registry_.commands()) {
    EXPECT_NE(dict.find(entry("/api/invoke/" + name)), std::string::npos) << name;
  }
  for (const EmbeddedAsset& asset : embedded_assets()) {
    EXPECT_NE(dict.find(entry(asset.path)), std::string::npos) << asset.path;
  }
  for (const char* path : {"/api/backup", "/api/backup/upload", "/api/export/movements.csv", "/api/export/audit.csv", "/api/invoke/", "/"}) {
    EXPECT_NE(dict.find(entry(path)), std::string::npos) << path;
  }
  for (const char* query :
       {"itemId=", "dateFrom=", "dateTo=", "movementType=", "sectionId=", "analyserId=", "reasonId="}) {
    EXPECT_NE(dict.find(entry(query)), std::string::npos) << query;
  }
}

// Each seed, sent as an administrator would, gets past the host, origin and
// session checks to its route's own answer.
TEST_F(RouteFactsTest, EverySeedReachesItsRoute) {
  sign_in_admin();
  platform_.temp = dir_.path() / "tmp";
  std::filesystem::create_directories(platform_.temp);
  HttpServer server(*app_, registry_);
  const int port = server.bind("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  for (const Route& route : http_routes()) {
    SCOPED_TRACE(route.name);
    const Exchange ex = exchange(server, fill_placeholders(route_fuzz_seed(route), host, *token_));
    ASSERT_EQ(ex.problem, "");
    ASSERT_EQ(ex.answers.size(), 1u);
    const Answer& a = ex.answers[0];
    switch (route.kind) {
      case RouteKind::Command:
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(Json::parse(a.body).at("ok").get<bool>()) << a.body;
        break;
      case RouteKind::Backup:
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Type"), "application/vnd.sqlite3");
        EXPECT_TRUE(a.body.starts_with(std::string("SQLite format 3\0", 16)));
        break;
      case RouteKind::BackupUpload:
        // Read whole by the route, opened as a database and refused for what it is.
        EXPECT_EQ(a.status, 400);
        EXPECT_TRUE(Json::parse(a.body).at("error").get<std::string>().starts_with(kMsgBackupDamaged)) << a.body;
        break;
      case RouteKind::MovementsCsv:
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.header("Content-Type"), "text/csv; charset=utf-8");
        EXPECT_EQ(a.header("X-Qalvex-Rows"), "0");
        break;
      case RouteKind::AuditCsv:
        // The seed's filter names a day on which nothing was done.
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.header("Content-Type"), "text/csv; charset=utf-8");
        EXPECT_EQ(a.header("X-Qalvex-Rows"), "0");
        break;
      case RouteKind::Asset:
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.header("Content-Encoding"), "br");
        EXPECT_EQ(a.header("Content-Type"), content_type_for("/index.html"));
        break;
    }
  }
}

// The download's copy sent back through the upload route: it lands among the
// backups under the server's own name, whatever the request's target says.
TEST_F(RouteFactsTest, ACopyUploadedLandsAmongTheBackups) {
  sign_in_admin();
  platform_.temp = dir_.path() / "tmp";
  std::filesystem::create_directories(platform_.temp);
  HttpServer server(*app_, registry_);
  const std::string host = "127.0.0.1:" + std::to_string(server.bind("127.0.0.1", 0));
  const std::string cookie = "Cookie: qalvex_session=" + *token_ + "\r\n";
  const Exchange download =
      exchange(server, "GET /api/backup HTTP/1.1\r\nHost: " + host + "\r\n" + cookie + "\r\n");
  ASSERT_EQ(download.problem, "");
  ASSERT_EQ(download.answers.at(0).status, 200);
  const std::string& copy = download.answers[0].body;
  const Exchange upload = exchange(server, "POST /api/backup/upload?name=../../escaped.db HTTP/1.1\r\nHost: " + host +
                                               "\r\n" + cookie + "Content-Length: " + std::to_string(copy.size()) +
                                               "\r\n\r\n" + copy);
  ASSERT_EQ(upload.problem, "");
  ASSERT_EQ(upload.answers.at(0).status, 200) << upload.answers[0].body;
  const std::string name = Json::parse(upload.answers[0].body).at("result").at("name").get<std::string>();
  EXPECT_TRUE(name.starts_with("qalvex-") && name.ends_with("-uploaded.db")) << name;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "data" / kBackupFolderName / name)) << name;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "escaped.db"));
  EXPECT_TRUE(std::filesystem::is_empty(platform_.temp));
}

// --- the front's reading of a head -------------------------------------------------------------

struct HeadCase {
  const char* name;
  std::string bytes;
  RequestHead::Kind kind;
  const char* refusal;       // for a refused head
  std::size_t extent;        // for a head read whole: its request's bytes
  bool body_unread;
  Lane lane;
};

const HeadCase kHeadCases[] = {
    {"plain_get", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", RequestHead::Kind::Ready, nullptr, 27, false, Lane::Short},
    {"body_counted", "POST /api/invoke/login HTTP/1.1\r\ncontent-length:  2 \r\n\r\n{}", RequestHead::Kind::Ready,
     nullptr, 58, false, Lane::SignIn},
    {"pipelined_second_left", "GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\n", RequestHead::Kind::Ready, nullptr, 19,
     false, Lane::Short},
    {"chunked_unread", "POST /api/invoke/list_items HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
     RequestHead::Kind::Ready, nullptr, 68, true, Lane::Long},
    {"over_route_bound_unread", "GET /index.html HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", RequestHead::Kind::Ready,
     nullptr, 47, true, Lane::Short},
    {"length_too_large_to_count", "POST /api/backup/upload HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
     RequestHead::Kind::Ready, nullptr, 77, true, Lane::Long},
    {"length_twice_differently", "POST /api/invoke/x HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{} ",
     RequestHead::Kind::Refused, "400 Bad Request", 0, false, Lane::Short},
    {"length_negative", "POST /api/invoke/x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", RequestHead::Kind::Refused,
     "400 Bad Request", 0, false, Lane::Short},
    {"nul_in_a_field", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), RequestHead::Kind::Refused,
     "400 Bad Request", 0, false, Lane::Short},
    {"lone_cr_in_a_field", "GET / HTTP/1.1\r\nX: a\rContent-Length: 2\r\n\r\n{}", RequestHead::Kind::Refused,
     "400 Bad Request", 0, false, Lane::Short},
    {"lone_lf_in_a_field", "GET / HTTP/1.1\r\nX: a\nContent-Length: 2\r\n\r\n{}", RequestHead::Kind::Refused,
     "400 Bad Request", 0, false, Lane::Short},
    {"host_twice", "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", RequestHead::Kind::Refused, "400 Bad Request", 0,
     false, Lane::Short},
    {"blank_before_colon", "POST /api/invoke/x HTTP/1.1\r\nContent-Length : 2\r\n\r\n{}", RequestHead::Kind::Refused,
     "400 Bad Request", 0, false, Lane::Short},
    {"no_target", "GET\r\n\r\n", RequestHead::Kind::Refused, "400 Bad Request", 0, false, Lane::Short},
    {"not_ended", "GET / HTTP/1.1\r\nHost: a\r\n", RequestHead::Kind::Incomplete, nullptr, 0, false, Lane::Short},
    {"bare_newlines_never_end", "GET / HTTP/1.1\nHost: a\n\n", RequestHead::Kind::Incomplete, nullptr, 0, false,
     Lane::Short},
    {"over_the_bound", "GET / HTTP/1.1\r\nX: " + std::string(32 * 1024, 'a') + "\r\n\r\n", RequestHead::Kind::Refused,
     "431 Request Header Fields Too Large", 0, false, Lane::Short},
};

void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class HeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(HeadTest, ReadsAsTheFrontReadsIt) {
  const HeadCase& c = GetParam();
  const RequestHead whole = read_request_head(c.bytes, 0, 32 * 1024, classify_route);
  // Byte by byte, resuming where the last call stopped, as a slow client sends it.
  RequestHead stepwise;
  std::size_t scanned = 0;
  for (std::size_t n = 1; n <= std::min(c.bytes.size(), std::size_t{32 * 1024 + 1}); ++n) {
    stepwise = read_request_head(std::string_view(c.bytes).substr(0, n), scanned, 32 * 1024, classify_route);
    if (stepwise.kind != RequestHead::Kind::Incomplete) break;
    scanned = stepwise.scanned;
  }
  for (const RequestHead& v : {whole, stepwise}) {
    ASSERT_EQ(v.kind, c.kind);
    if (c.kind == RequestHead::Kind::Refused) EXPECT_STREQ(v.refusal, c.refusal);
    if (c.kind != RequestHead::Kind::Ready) continue;
    EXPECT_EQ(v.extent(), c.extent);
    EXPECT_EQ(v.body_unread, c.body_unread);
    EXPECT_EQ(v.lane, c.lane);
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, HeadTest, ::testing::ValuesIn(kHeadCases),
                         [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qalvex::testing
