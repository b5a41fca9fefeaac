// libFuzzer target over the server's routes. An input is what one connection
// sends: requests on the wire, pipelined or not, with "{host}" and "{session}"
// standing for the Host the server admits and a signed-in administrator's
// token. It is read by the front's head reader and answered by the server's
// own route dispatch (the command bridge, the backup download and upload, the
// movements export, the built-in files) against one temporary data folder.
//
// What must hold for any input: nothing crashes or trips a sanitizer; every
// answer is well-formed HTTP/1.1 with a status, one for each request taken,
// with the hardening headers and of one range at most; only a request naming
// the server in its Host is answered other than with a refusal; a file
// answered that is not a command's JSON, the export's CSV or the database copy
// is one of the built-in files byte for byte; an uploaded copy is among the
// backups; and no file is left outside the data folder, nor in the temporary one.
#include <brotli/decode.h>
#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "assets.h"
#include "fuzz_world.h"
#include "http_exchange.h"
#include "http_server.h"

namespace {

using qalvex::fuzzing::fail;
using qalvex::fuzzing::World;
namespace fs = std::filesystem;

// The body as sent, undone of the coding the answer names; nullopt when it does not decode.
std::optional<std::string> decoded(const qalvex::testing::Answer& answer) {
  const std::string coding = answer.header("Content-Encoding");
  if (coding.empty()) return answer.body;
  std::string out;
  if (coding == "gzip" || coding == "deflate") {
    z_stream z{};
    if (inflateInit2(&z, coding == "gzip" ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK) return std::nullopt;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(answer.body.data()));
    z.avail_in = static_cast<uInt>(answer.body.size());
    int rc = Z_OK;
    char buffer[16384];
    while (rc == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(buffer, sizeof buffer - z.avail_out);
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
  }
  if (coding == "br") {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::size_t in_left = answer.body.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(answer.body.data());
    BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    std::uint8_t buffer[16384];
    while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::size_t out_left = sizeof buffer;
      std::uint8_t* next_out = buffer;
      rc = BrotliDecoderDecompressStream(state, &in_left, &next_in, &out_left, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
    }
    BrotliDecoderDestroyInstance(state);
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

// A field's value as the library hands it to the routes: its %XX and %uXXXX
// escapes decoded (a character past ASCII as a byte no host name holds), and
// ending at a NUL, as the library's C-string reading of it does.
std::string as_read(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    unsigned code = 0;
    if (value[i] == '%' && i + 6 <= value.size() && value[i + 1] == 'u' &&
        std::from_chars(value.data() + i + 2, value.data() + i + 6, code, 16).ptr == value.data() + i + 6) {
      out.push_back(code < 0x80 ? static_cast<char>(code) : '\xff');
      i += 5;
    } else if (value[i] == '%' && i + 2 < value.size() &&
               std::from_chars(value.data() + i + 1, value.data() + i + 3, code, 16).ptr == value.data() + i + 3) {
      out.push_back(static_cast<char>(code));
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out.substr(0, out.find('\0'));
}

// The first Host field of a request's head with a value, as the routes read it.
std::optional<std::string> host_field(std::string_view head) {
  for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos && pos + 2 < head.size();
       pos = head.find("\r\n", pos + 2)) {
    const std::string_view line = head.substr(pos + 2, head.find("\r\n", pos + 2) - pos - 2);
    const std::string_view name = line.substr(0, line.find(':'));
    if (name.size() != 4 || line.size() == 4 || !std::equal(name.begin(), name.end(), "host", [](unsigned char x, char y) {
          return std::tolower(x) == y;
        })) {
      continue;
    }
    std::string_view value = line.substr(5);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    // The library keeps no field without a value.
    if (!value.empty()) return as_read(value);
  }
  return std::nullopt;
}

struct RouteWorld {
  World world;
  qalvex::HttpServer server{*world.app, world.registry};
  std::string host;
  // The Host values a client on loopback reaches the server under.
  std::set<std::string> admitted;
  // Every built-in file's bytes.
  std::set<std::string> files;

  RouteWorld() {
    // Bound on loopback for the Host values it admits; nothing connects to it.
    const int port = server.bind("127.0.0.1", 0);
    if (port <= 0) fail("cannot bind the server on loopback");
    host = "127.0.0.1:" + std::to_string(port);
    for (const char* name : {"127.0.0.1:", "localhost:", "[::1]:"}) admitted.insert(name + std::to_string(port));
    for (const qalvex::EmbeddedAsset& asset : qalvex::embedded_assets()) {
      const auto file = qalvex::find_asset(asset.path);
      if (!file) fail(std::string("a built-in file that does not read: ") + asset.path);
      files.insert(file->content);
    }
  }

  // Nothing outside the data folder, the temporary folder empty again, and
  // only copies named as the server names them among the backups (then removed).
  void check_files() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(world.dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name != "data" && name != "tmp") fail("a file beside the data folder: " + entry.path().string());
    }
    for (const auto& entry : fs::directory_iterator(world.dir / "tmp", ec)) {
      fail("a temporary file left behind: " + entry.path().string());
    }
    const fs::path backups = world.dir / "data" / "backups";
    for (const auto& entry : fs::directory_iterator(backups, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("qalvex-") || !name.ends_with(".db")) fail("an unexpected copy: " + name);
      fs::remove(entry.path(), ec);
    }
  }
};

RouteWorld* routes = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  routes = new RouteWorld();
  std::atexit([] { delete routes; });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  routes->world.restore_admin();
  {
    // An earlier input may have sent the copies elsewhere; they go beside the database.
    auto db = routes->world.app->lock();
    db->exec("DELETE FROM settings WHERE key = 'backup_folder'");
  }
  const std::string input = qalvex::testing::fill_placeholders(std::string(reinterpret_cast<const char*>(data), size),
                                                               routes->host, routes->world.token);
  const qalvex::testing::Exchange ex = qalvex::testing::exchange(routes->server, input);
  if (!ex.problem.empty()) fail(ex.problem);
  if (ex.answers.size() != ex.sent.size()) fail("an answer missing");
  for (std::size_t i = 0; i < ex.answers.size(); ++i) {
    const qalvex::testing::Answer& answer = ex.answers[i];
    const auto& sent = ex.sent[i];
    if (sent.by_front) continue;
    if (answer.header("X-Content-Type-Options") != "nosniff" || answer.header("Content-Security-Policy").empty()) {
      fail("an answer without the hardening headers: " + sent.method + " " + sent.target);
    }
    // A page of another site reaching the server under its own name is refused.
    const std::optional<std::string> named = host_field(sent.head);
    if (answer.status < 400 && (!named || !routes->admitted.contains(*named))) {
      fail("answered under a Host the server does not admit: " + sent.head.substr(0, 200));
    }
    // One range at most is answered: each is written out in full. (A Range the
    // library cannot read is a 416 before routing, named multipart but empty.)
    if (answer.status == 206 && answer.header("Content-Type").starts_with("multipart/byteranges")) {
      fail("an answer of several ranges: " + sent.method + " " + sent.target);
    }
    if (answer.status != 200 || sent.method == "HEAD") continue;
    const std::string type = answer.header("Content-Type");
    const auto body = decoded(answer);
    if (!body) fail("a body that does not decode as " + answer.header("Content-Encoding"));
    if (type.starts_with("application/json")) {
      if (!qalvex::Json::accept(*body)) fail("a JSON answer that is not JSON: " + sent.target);
      // An upload's copy is where its answer says, among the backups.
      const qalvex::Json answered = qalvex::Json::parse(*body);
      if (answered.contains("result") && answered["result"].is_object() && answered["result"].contains("name") &&
          answered["result"]["name"].is_string() &&
          sent.target.starts_with("/api/backup/upload")) {
        const std::string name = answered["result"]["name"].get<std::string>();
        if (name.find('/') != std::string::npos || !fs::exists(routes->world.dir / "data" / "backups" / name)) {
          fail("an uploaded copy not in the backups folder: " + name);
        }
      }
    } else if (type == "application/vnd.sqlite3") {
      if (!body->starts_with(std::string("SQLite format 3\0", 16))) fail("a database copy that is none");
    } else if (!type.starts_with("text/csv") && !routes->files.contains(*body)) {
      fail("a file answered that is not a built-in one: " + sent.method + " " + sent.target + " (" + type + ")");
    }
  }
  routes->check_files();
  return 0;
}
