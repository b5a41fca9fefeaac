// The workstation's server address, fingerprint format and pin file, without a display.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "server_pins.h"

namespace fs = std::filesystem;
using namespace qalvex::desktop;

namespace {

struct AddressCase {
  const char* name;
  const char* text;
  const char* url;  // null: refused
  const char* key;
  const char* error_part;
};

const AddressCase kAddresses[] = {
    {"HostAndPort", "https://192.168.1.10:8443", "https://192.168.1.10:8443/", "192.168.1.10:8443", nullptr},
    {"TrailingSlash", "https://127.0.0.2:9001/", "https://127.0.0.2:9001/", "127.0.0.2:9001", nullptr},
    {"DefaultPortAndUpperCase", "HTTPS://Stock.Lab.Example/", "https://stock.lab.example/", "stock.lab.example:443",
     nullptr},
    {"IPv6", "https://[::1]:8443/", "https://[::1]:8443/", "[::1]:8443", nullptr},
    {"PlainHttp", "http://127.0.0.1:8080/", nullptr, nullptr, "https:// only"},
    {"NoScheme", "127.0.0.2:8443", nullptr, nullptr, ""},
    {"APath", "https://127.0.0.2:8443/index.html", nullptr, nullptr, "address alone"},
    {"UserInfo", "https://user@127.0.0.2:8443/", nullptr, nullptr, "address alone"},
    {"NoHost", "https:///", nullptr, nullptr, ""},
};

class ServerAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddressTest, ParsesOrRefuses) {
  const AddressCase& c = GetParam();
  std::string error;
  const auto address = parse_server_url(c.text, &error);
  if (!c.url) {
    EXPECT_FALSE(address) << address->url;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_NE(error.find(c.text), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(address) << error;
  EXPECT_EQ(address->url, c.url);
  EXPECT_EQ(address->key(), c.key);
}

INSTANTIATE_TEST_SUITE_P(Urls, ServerAddressTest, ::testing::ValuesIn(kAddresses),
                         [](const ::testing::TestParamInfo<AddressCase>& info) { return info.param.name; });

TEST(Fingerprint, ServerFormatFromDerAndFromText) {
  // SHA-256 of "abc": the known digest, as uppercase pairs joined by ':'.
  const std::string abc = "abc";
  EXPECT_EQ(der_fingerprint(reinterpret_cast<const unsigned char*>(abc.data()), abc.size()),
            "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
  EXPECT_EQ(normalize_fingerprint(
                "ba:78:16:bf:8f:01:cf:ea:41:41:40:de:5d:ae:22:23:b0:03:61:a3:96:17:7a:9c:b4:10:ff:61:f2:00:15:ad"),
            "BA:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD");
  for (const char* bad : {"", "BA:78", "BA-78-16-BF-8F-01-CF-EA-41-41-40-DE-5D-AE-22-23-B0-03-61-A3-96-17-7A-9C-B4-10-FF-61-F2-00-15-AD",
                          "ZZ:78:16:BF:8F:01:CF:EA:41:41:40:DE:5D:AE:22:23:B0:03:61:A3:96:17:7A:9C:B4:10:FF:61:F2:00:15:AD"}) {
    EXPECT_FALSE(normalize_fingerprint(bad)) << bad;
  }
}

TEST(PinStore, KeepsOneOwnerOnlyLinePerServer) {
  char pattern[] = "/tmp/pins-XXXXXX";
  const fs::path dir = g_mkdtemp(pattern);
  const PinStore pins(dir / kPinFile);
  const std::string a(95, 'A'), b(95, 'B');
  auto fp = [](std::string s) {
    for (std::size_t i = 2; i < s.size(); i += 3) s[i] = ':';
    return s;
  };
  EXPECT_FALSE(pins.find("127.0.0.2:8443"));
  ASSERT_TRUE(pins.store("127.0.0.2:8443", fp(a)));
  ASSERT_TRUE(pins.store("[::1]:8443", fp(b)));
  EXPECT_EQ(pins.find("127.0.0.2:8443"), fp(a));
  EXPECT_EQ(pins.find("[::1]:8443"), fp(b));
  EXPECT_FALSE(pins.find("127.0.0.2:8444"));
  ASSERT_TRUE(pins.store("127.0.0.2:8443", fp(b)));
  std::ifstream in(dir / kPinFile);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[::1]:8443 " + fp(b) + "\n127.0.0.2:8443 " + fp(b) + "\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / kPinFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(dir);
}

TEST(LabServerChoice, RemembersOneServerOwnerOnlyAndForgetsIt) {
  char pattern[] = "/tmp/choice-XXXXXX";
  const fs::path dir = g_mkdtemp(pattern);
  const LabServerChoice choice(dir / kLabServerFile);
  EXPECT_FALSE(choice.find());
  std::string error;
  const auto server = parse_server_url("https://Lab-Server:8443", &error);
  ASSERT_TRUE(server) << error;
  ASSERT_TRUE(choice.store(*server));
  std::ifstream in(dir / kLabServerFile);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "https://lab-server:8443/\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / kLabServerFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto found = choice.find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->url, "https://lab-server:8443/");
  EXPECT_EQ(found->key(), "lab-server:8443");
  choice.drop();
  EXPECT_FALSE(fs::exists(dir / kLabServerFile));
  EXPECT_FALSE(choice.find());
  choice.drop();  // nothing left to forget
  // A line that is not an https address is no choice.
  for (const char* line : {"http://127.0.0.2:8443/\n", "\n", "https://127.0.0.2:8443/api\n"}) {
    std::ofstream(dir / kLabServerFile) << line;
    EXPECT_FALSE(choice.find()) << line;
  }
  fs::remove_all(dir);
}

}  // namespace
