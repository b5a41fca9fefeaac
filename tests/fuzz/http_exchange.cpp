/*
 * Plays one connection in memory and judges the answers as a strict client would. exchange cuts
 * the input into requests with the front's head reader, has the server answer each through a
 * MemoryStream, and gathers the bytes in one string. Once the connection is over, it takes that
 * string apart in order, one final answer for each recorded request. take_answer does the parsing
 * and returns the first flaw as text, which ends the run, since the bytes after a flaw can no
 * longer be split into answers.
 */
#include "http_exchange.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "connection_front.h"
#include "http_server.h"

namespace qalvex::testing {

namespace {

// Reads a request already received whole, and keeps what is written to it.
class MemoryStream : public httplib::Stream {
 public:
  // Holds only a view, so the request's bytes must outlive the stream and stay in place while it
  // is read.
  explicit MemoryStream(std::string_view request) : request_(request) {}

  bool is_readable() const override { return pos_ < request_.size(); }
  bool is_writable() const override { return true; }
  // Once the request is used up n is 0, and a zero-byte read tells the caller that the stream has
  // ended.
  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, request_.size() - pos_);
    std::memcpy(ptr, request_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    written_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 40000;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 8080;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  const std::string& written() const { return written_; }

 private:
  std::string_view request_;
  std::size_t pos_ = 0;
  std::string written_;
};

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Takes one answer off the front of `in`; an empty text when it reads, else why not.
std::string take_answer(std::string_view& in, bool head_request, Answer& answer, bool& interim) {
  const std::size_t head_end = in.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return "an answer's head does not end";
  // Keeps the last field's own CRLF, so every line in head ends with one and the search in the
  // field loop always finds it.
  const std::string_view head = in.substr(0, head_end + 2);
  std::size_t eol = head.find("\r\n");
  const std::string_view line = head.substr(0, eol);
  // The length test guards the indexes after it. "HTTP/1.1 200" is exactly 12 characters and
  // passes without a reason; a 13th character must be a space, so "HTTP/1.1 2000" fails.
  if (line.size() < 12 || line.substr(0, 9) != "HTTP/1.1 " || !std::isdigit(static_cast<unsigned char>(line[9])) ||
      !std::isdigit(static_cast<unsigned char>(line[10])) || !std::isdigit(static_cast<unsigned char>(line[11])) ||
      (line.size() > 12 && line[12] != ' ')) {
    return "not a status line: " + std::string(line.substr(0, 80));
  }
  answer.status = std::stoi(std::string(line.substr(9, 3)));
  if (answer.status < 100 || answer.status > 599) return "status out of range: " + std::string(line);
  for (unsigned char c : line) {
    if (c < 0x20 && c != '\t') return "a control byte in the status line";
  }
  for (std::size_t pos = eol + 2; pos < head.size(); pos = eol + 2) {
    eol = head.find("\r\n", pos);
    const std::string_view field = head.substr(pos, eol - pos);
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return "a header line without a name: " + std::string(field);
    const std::string_view name = field.substr(0, colon);
    // A blank is not a token character, so a field written "Name : x" fails here.
    if (!std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
      return "a header name that is not a token: " + std::string(name);
    }
    std::string_view value = field.substr(colon + 1);
    for (unsigned char c : value) {
      // Bytes from 0x80 up pass, as c is unsigned; a tab is the one control byte let through.
      if ((c < 0x20 && c != '\t') || c == 0x7f) return "a control byte in the value of " + std::string(name);
    }
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    answer.headers.emplace_back(std::string(name), std::string(value));
  }
  in.remove_prefix(head_end + 4);
  interim = answer.status < 200;
  // These answers end at their blank line whatever length they name. Waiting for the
  // Content-Length of a HEAD would swallow the start of the next answer.
  if (interim || head_request || answer.status == 204 || answer.status == 304) return {};
  const std::string length = answer.header("Content-Length");
  if (equal_nocase(answer.header("Transfer-Encoding"), "chunked")) {
    if (!length.empty()) return "both a length and chunks";
    for (;;) {
      const std::size_t size_end = in.find("\r\n");
      if (size_end == std::string_view::npos || size_end == 0) return "a chunk without its size line";
      const std::string_view digits = in.substr(0, size_end);
      std::size_t size = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
      // The whole size line must be hex: "1a" reads as 26, while "1a;x" stops at the semicolon and
      // fails, so chunk extensions are refused.
      if (ec != std::errc() || end != digits.data() + digits.size()) {
        return "a chunk size that does not read: " + std::string(digits.substr(0, 40));
      }
      in.remove_prefix(size_end + 2);
      if (size == 0) {
        // The blank line must follow the zero chunk at once, so trailer fields are refused too.
        if (in.substr(0, 2) != "\r\n") return "the last chunk without its blank line";
        in.remove_prefix(2);
        return {};
      }
      if (in.size() < size + 2 || in.substr(size, 2) != "\r\n") return "a chunk shorter than its size";
      answer.body.append(in.substr(0, size));
      in.remove_prefix(size + 2);
    }
  }
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // With neither a length nor chunks, a body would end only where the connection closes, and the
  // next pipelined answer could not be found.
  if (length.empty() || !std::all_of(length.begin(), length.end(), digit)) {
    return "an answer with neither a length nor chunks (status " + std::to_string(answer.status) + ")";
  }
  const std::size_t n = std::stoull(length);
  if (in.size() < n) return "a body shorter than its length";
  answer.body = std::string(in.substr(0, n));
  in.remove_prefix(n);
  return {};
}

}  // namespace

std::string Answer::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equal_nocase(n, name)) return v;
  }
  return {};
}

std::string fill_placeholders(std::string input, std::string_view host, std::string_view session) {
  using Mark = std::pair<std::string_view, std::string_view>;
  for (const auto& [mark, value] : {Mark{"{host}", host}, Mark{"{session}", session}}) {
    // The search resumes past the inserted text, so a value containing its own mark is not
    // expanded again without end.
    for (std::size_t at = input.find(mark); at != std::string::npos; at = input.find(mark, at + value.size())) {
      input.replace(at, mark.size(), value);
    }
  }
  return input;
}

Exchange exchange(HttpServer& server, std::string input, std::size_t max_head_bytes) {
  Exchange out;
  std::vector<bool> heads;
  for (;;) {
    const RequestHead head = read_request_head(input, 0, max_head_bytes, classify_route);
    if (head.kind == RequestHead::Kind::Incomplete) break;
    if (head.kind == RequestHead::Kind::Refused) {
      // The method stays empty, so the refusal is later parsed as an answer to a request other
      // than HEAD, with its body expected.
      out.sent.push_back({{}, {}, {}, true});
      out.received += refusal_answer(head.refusal);
      break;
    }
    if (head.extent() > input.size()) break;  // the body never came whole
    const std::string_view line = std::string_view(input).substr(0, input.find("\r\n"));
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    out.sent.push_back({std::string(line.substr(0, sp1)), std::string(line.substr(sp1 + 1, sp2 - sp1 - 1)),
                        input.substr(0, head.head_end), false});
    // The view stops at this request's extent, so the server cannot read into the next pipelined
    // one.
    MemoryStream stream(std::string_view(input).substr(0, head.extent()));
    bool closed = false;
    const bool ok = server.answer(stream, closed);
    out.received += stream.written();
    // A request the server could not read (its stream ended early) may go unanswered.
    if (!ok && stream.written().empty()) out.sent.pop_back();
    // Erased only after the answer, because line and stream both view this storage. The next
    // request then starts at offset 0, where the head reader looks for it.
    input.erase(0, head.extent());
    // Going on after an unread body could take the body's bytes for the head of another request.
    if (!ok || closed || head.body_unread) break;
  }
  std::string_view rest = out.received;
  for (const Exchange::Sent& sent : out.sent) {
    for (;;) {
      Answer answer;
      bool interim = false;
      const std::string problem = take_answer(rest, sent.method == "HEAD", answer, interim);
      if (!problem.empty()) {
        out.problem = "answer " + std::to_string(out.answers.size() + 1) + " to " + sent.method + " " +
                      sent.target.substr(0, 120) + ": " + problem;
        return out;
      }
      // An interim answer such as 100 is consumed but not counted; the final answer to the same
      // request is still to come.
      if (interim) continue;
      out.answers.push_back(std::move(answer));
      break;
    }
  }
  // Bytes left here mean more answers than requests, or a body longer than its stated length.
  if (!rest.empty()) out.problem = "bytes after the last answer: " + std::string(rest.substr(0, 80));
  return out;
}

}  // namespace qalvex::testing
