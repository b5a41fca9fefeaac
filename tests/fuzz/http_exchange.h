#pragma once
// One connection's bytes answered by the server's routes without a socket:
// read by the front's own head reader (its bounds, pipelining, bodies left
// unread) and answered by the server as a worker of the front answers them.
// What comes back is taken apart as a client would, or said why it cannot be.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qalvex {

class HttpServer;

namespace testing {

struct Answer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body as sent, chunks joined; empty for a HEAD.
  std::string body;
  // The first field of that name (any case), or empty.
  std::string header(std::string_view name) const;
};

struct Exchange {
  // Each request the server took, as its request line names it.
  struct Sent {
    std::string method;
    std::string target;
    // The request's head as sent, through its blank line.
    std::string head;
    // Answered by the front itself (a refused head), not by a route.
    bool by_front = false;
  };
  std::vector<Sent> sent;
  // Every byte the client received, and the final answers in it (interim 1xx left out).
  std::string received;
  std::vector<Answer> answers;
  // Empty when every answer is well-formed HTTP/1.1 and one came for each request.
  std::string problem;
};

// `input` with "{host}" and "{session}" put in, as the route seeds write them.
std::string fill_placeholders(std::string input, std::string_view host, std::string_view session);

// Answers `input` as one connection; `max_head_bytes` as the front bounds a head.
Exchange exchange(HttpServer& server, std::string input, std::size_t max_head_bytes = 32 * 1024);

}  // namespace testing
}  // namespace qalvex
