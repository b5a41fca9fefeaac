// libFuzzer target over the front's reading of a request's head from bytes
// (read_request_head), with the server's own route classes. An input is what
// one connection sends, pipelined requests and all.
//
// What must hold for any input: nothing crashes or trips a sanitizer; a head
// is read whole only within its bound and ends at the first blank line; while
// incomplete nothing over the bound is kept; a chunked body or one over its
// route's bound is never read; a body within it is; and the bytes read a few at
// a time (resuming where the last call stopped) give the verdict they give read
// at once; and no head read whole holds a NUL, a lone CR or a lone LF, a blank
// before a field's colon or two Host fields.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "connection_front.h"
#include "http_server.h"

namespace {

using qalvex::RequestHead;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "head fuzzer: %s\n", what.c_str());
  std::abort();
}

bool same(const RequestHead& a, const RequestHead& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == RequestHead::Kind::Refused) return std::strcmp(a.refusal, b.refusal) == 0;
  if (a.kind == RequestHead::Kind::Incomplete) return true;
  return a.head_end == b.head_end && a.body == b.body && a.body_unread == b.body_unread && a.lane == b.lane;
}

// How many fields of the head name this header (any case), at a line's start.
int count_fields(std::string_view head, std::string_view name) {
  int count = 0;
  for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos && pos + 2 < head.size();
       pos = head.find("\r\n", pos + 2)) {
    const std::string_view line = head.substr(pos + 2, name.size() + 1);
    if (line.size() == name.size() + 1 && line.back() == ':' &&
        std::equal(name.begin(), name.end(), line.begin(),
                   [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); })) {
      ++count;
    }
  }
  return count;
}

bool has_field(std::string_view head, std::string_view name) { return count_fields(head, name) > 0; }

// Whether a field line has a blank right before its colon.
bool blank_before_colon(std::string_view head) {
  for (std::size_t pos = head.find("\r\n"); pos != std::string_view::npos && pos + 2 < head.size();
       pos = head.find("\r\n", pos + 2)) {
    const std::string_view line = head.substr(pos + 2, head.find("\r\n", pos + 2) - pos - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 && (line[colon - 1] == ' ' || line[colon - 1] == '\t')) return true;
  }
  return false;
}

void check(std::string_view in, const RequestHead& v, std::size_t max) {
  const std::size_t end = in.find("\r\n\r\n");
  switch (v.kind) {
    case RequestHead::Kind::Incomplete:
      if (in.size() > max) fail("more than the bound kept for a head");
      if (end != std::string_view::npos) fail("a whole head taken for an incomplete one");
      if (v.scanned != in.size()) fail("the search resumes elsewhere than the input's end");
      break;
    case RequestHead::Kind::Refused:
      if (!v.refusal || !*v.refusal) fail("a refusal without a status");
      if (std::strcmp(v.refusal, "431 Request Header Fields Too Large") == 0) {
        if (in.size() <= max || (end != std::string_view::npos && end + 4 <= max)) fail("431 for a head within bounds");
      } else if (std::strcmp(v.refusal, "400 Bad Request") == 0) {
        if (end == std::string_view::npos || end + 4 > max) fail("400 for a head not read whole");
      } else {
        fail(std::string("an unknown refusal: ") + v.refusal);
      }
      break;
    case RequestHead::Kind::Ready: {
      if (v.head_end != end + 4) fail("the head does not end at the first blank line");
      if (v.head_end > max) fail("a head over the bound taken");
      const std::string_view head = in.substr(0, v.head_end);
      if (head.find('\0') != std::string_view::npos) fail("a head with a NUL taken");
      for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) fail("a head with a lone CR taken");
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) fail("a head with a lone LF taken");
      }
      const std::string_view line = head.substr(0, head.find("\r\n"));
      const std::size_t sp1 = line.find(' ');
      const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) fail("a request line without method and target taken");
      const qalvex::RouteClass route =
          qalvex::classify_route(line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1));
      if (route.lane != v.lane) fail("the lane is not the route's");
      if (route.max_body > qalvex::kMaxBackupUploadBytes) fail("a route bound over the largest");
      if (count_fields(head, "Host") > 1) fail("a head naming the server twice taken");
      if (blank_before_colon(head)) fail("a head with a blank before a field's colon taken");
      const bool chunked = has_field(head, "Transfer-Encoding");
      if (chunked && !v.body_unread) fail("a chunked body read");
      if (v.body > route.max_body && !v.body_unread) fail("a body over its route's bound read");
      if (!chunked && v.body <= route.max_body && v.body_unread) fail("a body within bounds left unread");
      if (v.body > 0 && !has_field(head, "Content-Length")) fail("a body length from nowhere");
      if (v.extent() < v.head_end) fail("the request's extent wraps");
      break;
    }
  }
}

// The verdict on `in` read `step` bytes at a time, as a socket may deliver it.
RequestHead in_steps(std::string_view in, std::size_t step, std::size_t max) {
  RequestHead v;
  std::size_t scanned = 0;
  for (std::size_t have = std::min(step, in.size());; have = std::min(have + step, in.size())) {
    // The front reads at most one byte over the bound while a head is incomplete.
    const std::string_view part = in.substr(0, std::min(have, max + 1));
    v = qalvex::read_request_head(part, scanned, max, qalvex::classify_route);
    if (v.kind != RequestHead::Kind::Incomplete) return v;
    scanned = v.scanned;
    if (have == in.size() || part.size() > max) return v;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t step = 1 + size % 13;
  for (const std::size_t max : {std::size_t{32 * 1024}, std::size_t{96}}) {
    std::string_view in = input;
    for (int request = 0; request < 64 && !in.empty(); ++request) {
      const std::string_view held = in.substr(0, std::min(in.size(), max + 1));
      const RequestHead whole = qalvex::read_request_head(held, 0, max, qalvex::classify_route);
      check(held, whole, max);
      if (!same(in_steps(in, step, max), whole)) fail("read in steps, the head reads otherwise");
      if (whole.kind != RequestHead::Kind::Ready || whole.body_unread || whole.extent() > in.size()) break;
      // The next pipelined request starts where this one's body ends.
      in.remove_prefix(whole.extent());
    }
  }
  return 0;
}
