#pragma once
// The server's side of its connections: one thread waits on every socket at
// once (TLS handshakes, request heads and bodies, idle keep-alive), and only a
// request read whole goes to a worker, on the lane its route belongs to. A slow,
// idle or trickling client holds a socket and its bytes, never a worker; one
// address's requests take turns with every other address's.
#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qalvex {

// The library's routes and answers, fed one request at a time by the front.
class RequestServer : public httplib::Server {
 public:
  // Answers one request read from `stream`; false when the stream failed.
  bool answer(httplib::Stream& stream, bool& connection_closed);
  // While serving, a streamed answer goes on; once stopped, it ends.
  void set_serving(bool serving, int socket);
};

// Workers apart: short commands never wait behind long reads or sign-ins.
enum class Lane { Short, Long, SignIn };
inline constexpr std::size_t kLaneCount = 3;

// Where a request goes and how large a body its route takes, from its method and target.
struct RouteClass {
  Lane lane = Lane::Short;
  std::size_t max_body = 0;
};
using Classifier = std::function<RouteClass(std::string_view method, std::string_view target)>;

struct FrontLimits {
  // The request line and headers together.
  std::size_t max_head_bytes = 32 * 1024;
  // From a connection's first byte (or its TLS hello) to the end of its request's headers.
  std::chrono::milliseconds head_deadline{10'000};
  // A body's time on top of that: a fixed part and one for each 64 KiB.
  std::chrono::milliseconds body_deadline{10'000};
  std::chrono::milliseconds body_deadline_per_64k{2'000};
  // How long an idle keep-alive connection stays open.
  std::chrono::milliseconds keep_alive{30'000};
  // Connections one address may hold open at once, and all addresses together.
  std::size_t per_address = 64;
  std::size_t total = 2048;
  // Bodies over 1 MiB one address may have in reading at once (each is held whole in memory).
  std::size_t large_bodies_per_address = 2;
  // Workers of each lane, and how many of them one address may hold at once.
  std::size_t workers[kLaneCount] = {16, 4, 2};
  std::size_t per_address_workers[kLaneCount] = {6, 2, 1};
  // A worker waits this long on a client that does not take an answer's bytes.
  std::chrono::milliseconds write_timeout{60'000};
};

// What the bytes at the start of a connection's input make of the request
// there: not yet a whole head, a head the front refuses, or a head read whole.
struct RequestHead {
  enum class Kind { Incomplete, Refused, Ready };
  Kind kind = Kind::Incomplete;
  // Refused: the answer's status and reason ("400 Bad Request").
  const char* refusal = nullptr;
  // Incomplete: where the search for the head's end resumes on more bytes.
  std::size_t scanned = 0;
  // Ready: the head's bytes (through its blank line), and its declared body length.
  std::size_t head_end = 0;
  std::size_t body = 0;
  // Ready: chunked, or over its route's bound: answered on the head alone,
  // the body never read, the connection closed after.
  bool body_unread = false;
  Lane lane = Lane::Short;

  // The request's bytes in the input, head and body.
  std::size_t extent() const { return body_unread ? head_end : head_end + body; }
};

// Reads the head at the start of `in` (the request line and header fields, at
// most `max_head_bytes` together), resuming the search for its end at
// `scanned`, as an earlier call with fewer bytes answered. A head holding a NUL,
// a CR or LF that is not a line's CRLF, a blank before a field's colon or two
// Host fields is refused. Touches no socket.
RequestHead read_request_head(std::string_view in, std::size_t scanned, std::size_t max_head_bytes,
                              const Classifier& classify);

// The whole answer the front writes itself for a refused head, before it closes.
std::string refusal_answer(const char* status);

class ConnectionFront {
 public:
  // `server` answers each request read whole (its routes and handlers);
  // `tls`, when not null, is the context every connection is accepted with.
  ConnectionFront(RequestServer& server, SSL_CTX* tls, Classifier classify, FrontLimits limits = {});
  ~ConnectionFront();
  ConnectionFront(const ConnectionFront&) = delete;
  ConnectionFront& operator=(const ConnectionFront&) = delete;

  // Binds host:port (0 picks a free port); returns the bound port or -1 (errno set).
  int bind(const std::string& host, int port);
  // Serves until stop(); returns false if the loop could not start.
  bool run();
  void stop();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qalvex
