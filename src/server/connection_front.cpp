#include "connection_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

namespace qalvex {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kLargeBody = 1u << 20;

// Draining: answered and closed for writing, the unread rest of the request is
// taken and dropped for a moment so that the close does not reset the answer.
enum class Phase { Handshake, Head, Body, Working, Draining };

struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string peer;
  int port = 0;
  Phase phase = Phase::Head;
  // Bytes received and not yet answered: the current request, then any pipelined after it.
  std::string in;
  // Where the search for the head's end resumes.
  std::size_t scanned = 0;
  // The current request's bytes (head and body) at the start of `in`.
  std::size_t extent = 0;
  // The request's body was left unread: nothing after it can be told apart.
  bool close_after = false;
  // The peer closed its side or the socket failed.
  bool eof = false;
  bool want_write = false;
  bool in_epoll = false;
  // Its body is over kLargeBody and still being read.
  bool large_body = false;
  Lane lane = Lane::Short;
  SteadyClock::time_point deadline;
};

bool equal_nocase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Answers the library's stream reads from the request already received, and
// writes straight to the socket, waiting for room as long as the client takes bytes.
class FrontStream : public httplib::Stream {
 public:
  FrontStream(Conn& c, std::chrono::milliseconds timeout) : c_(c), timeout_(timeout) {}

  bool is_readable() const override { return pos_ < c_.extent; }
  bool is_writable() const override { return !failed_; }

  ssize_t read(char* ptr, size_t size) override {
    const std::size_t n = std::min(size, c_.extent - pos_);
    std::memcpy(ptr, c_.in.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    std::size_t done = 0;
    while (!failed_ && done < size) {
      const std::size_t left = size - done;
      short wait_for = POLLOUT;
      if (c_.ssl) {
        const int n = SSL_write(c_.ssl, ptr + done, static_cast<int>(std::min<std::size_t>(left, 1 << 30)));
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          continue;
        }
        const int err = SSL_get_error(c_.ssl, n);
        if (err == SSL_ERROR_WANT_READ) {
          wait_for = POLLIN;
        } else if (err != SSL_ERROR_WANT_WRITE) {
          failed_ = true;
          break;
        }
      } else {
        const ssize_t n = ::send(c_.fd, ptr + done, left, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
          failed_ = true;
          break;
        }
      }
      pollfd p{c_.fd, wait_for, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(timeout_.count()));
      if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) failed_ = true;
    }
    return failed_ ? -1 : static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer;
    port = c_.port;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    ip.clear();
    port = 0;
    if (::getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
      ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
      port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
      ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
      port = ntohs(a->sin6_port);
    }
    ip = text;
  }

  socket_t socket() const override { return c_.fd; }

  bool failed() const { return failed_; }

 private:
  Conn& c_;
  std::chrono::milliseconds timeout_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

std::string refusal_answer(const char* status) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

RequestHead read_request_head(std::string_view in, std::size_t scanned, std::size_t max_head_bytes,
                              const Classifier& classify) {
  RequestHead verdict;
  const std::size_t from = scanned > 3 ? scanned - 3 : 0;
  const std::size_t end = in.find("\r\n\r\n", from);
  if (end == std::string_view::npos || end + 4 > max_head_bytes) {
    if (in.size() > max_head_bytes) {
      verdict.kind = RequestHead::Kind::Refused;
      verdict.refusal = "431 Request Header Fields Too Large";
      return verdict;
    }
    verdict.scanned = in.size();
    return verdict;
  }
  const auto refuse = [&verdict] {
    verdict.kind = RequestHead::Kind::Refused;
    verdict.refusal = "400 Bad Request";
    return verdict;
  };
  const std::size_t head_end = end + 4;
  const std::string_view head = in.substr(0, head_end);
  // A NUL, or a CR or LF not ending a line together: the routes' reading of a
  // field would end at the NUL, and a lone CR or LF is a line's end to some
  // readers and not to others, so the fields they read would not be these.
  if (head.find('\0') != std::string_view::npos) return refuse();
  for (std::size_t at = head.find_first_of("\r\n"); at != std::string_view::npos;
       at = head.find_first_of("\r\n", at + 2)) {
    if (head[at] != '\r' || head[at + 1] != '\n') return refuse();
  }
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return refuse();
  const RouteClass route = classify(line.substr(0, sp1), line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::optional<std::size_t> length;
  bool unsized = false;
  bool named = false;
  std::size_t pos = line_end + 2;
  while (pos < head_end - 2) {
    std::size_t eol = head.find("\r\n", pos);
    const std::string_view field = head.substr(pos, eol - pos);
    pos = eol + 2;
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trim_blank(field.substr(colon + 1));
    // A blank before the colon, or the server named twice: readers differ on
    // which field is meant.
    if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) return refuse();
    if (equal_nocase(name, "Host")) {
      if (named) return refuse();
      named = true;
    }
    if (equal_nocase(name, "Transfer-Encoding")) unsized = true;
    if (equal_nocase(name, "Content-Length")) {
      std::size_t n = 0;
      const auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || p != value.data() + value.size() || (length && *length != n)) {
        // Unreadable, too large to count or given twice differently.
        if (ec == std::errc::result_out_of_range) {
          n = std::numeric_limits<std::size_t>::max();
        } else {
          return refuse();
        }
      }
      length = n;
    }
  }
  verdict.kind = RequestHead::Kind::Ready;
  verdict.lane = route.lane;
  verdict.head_end = head_end;
  verdict.body = length.value_or(0);
  verdict.body_unread = unsized || verdict.body > route.max_body;
  return verdict;
}

void RequestServer::set_serving(bool serving, int socket) { svr_sock_ = serving ? socket : INVALID_SOCKET; }

bool RequestServer::answer(httplib::Stream& stream, bool& connection_closed) {
  return process_request(stream, false, connection_closed, nullptr);
}

// One lane's workers and the requests waiting for them, taken in turn by address.
struct LaneQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, std::deque<Conn*>> waiting;
  std::deque<std::string> order;
  std::map<std::string, std::size_t> busy;
  std::size_t per_address = 1;
  bool stopping = false;
  std::vector<std::thread> threads;

  void push(Conn* c) {
    {
      std::lock_guard<std::mutex> g(mutex);
      auto& queue = waiting[c->peer];
      if (queue.empty()) order.push_back(c->peer);
      queue.push_back(c);
    }
    cv.notify_one();
  }

  // The next request of the first address in turn that holds fewer workers than it may.
  Conn* take(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (stopping) return nullptr;
      for (auto it = order.begin(); it != order.end(); ++it) {
        const std::string address = *it;
        if (busy[address] >= per_address) continue;
        auto& queue = waiting[address];
        Conn* c = queue.front();
        queue.pop_front();
        order.erase(it);
        if (queue.empty()) {
          waiting.erase(address);
        } else {
          order.push_back(address);
        }
        ++busy[address];
        return c;
      }
      cv.wait(lock);
    }
  }

  void finished(const std::string& address) {
    {
      std::lock_guard<std::mutex> g(mutex);
      if (--busy[address] == 0) busy.erase(address);
    }
    cv.notify_all();
  }
};

struct ConnectionFront::State {
  RequestServer& server;
  SSL_CTX* tls;
  Classifier classify;
  FrontLimits limits;
  int listen_fd = -1;
  int epoll_fd = -1;
  int wake_fd = -1;
  int spare_fd = -1;
  std::atomic<bool> stopping{false};
  std::map<int, std::unique_ptr<Conn>> conns;
  std::map<std::string, std::size_t> per_address;
  // Bodies over kLargeBody being read, by address.
  std::map<std::string, std::size_t> large_bodies;
  LaneQueue lanes[kLaneCount];

  // Answered requests coming back from the workers: keep the connection or not.
  std::mutex returned_mutex;
  std::vector<std::pair<Conn*, bool>> returned;

  State(RequestServer& s, SSL_CTX* t, Classifier c, FrontLimits l)
      : server(s), tls(t), classify(std::move(c)), limits(l) {}

  void watch(Conn& c) {
    epoll_event ev{};
    ev.events = EPOLLIN | (c.want_write ? EPOLLOUT : 0u);
    ev.data.fd = c.fd;
    ::epoll_ctl(epoll_fd, c.in_epoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
    c.in_epoll = true;
  }

  void unwatch(Conn& c) {
    if (c.in_epoll) ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, c.fd, nullptr);
    c.in_epoll = false;
  }

  void close(Conn& c) {
    release_large_body(c);
    unwatch(c);
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    ::close(c.fd);
    auto it = per_address.find(c.peer);
    if (it != per_address.end() && --it->second == 0) per_address.erase(it);
    conns.erase(c.fd);
  }

  // Closes the connection for writing and drops what still comes for a moment,
  // so that the close does not reset an answer the client has not read yet.
  void start_drain(Conn& c) {
    if (c.ssl) SSL_shutdown(c.ssl);
    ::shutdown(c.fd, SHUT_WR);
    c.phase = Phase::Draining;
    c.in.clear();
    c.deadline = SteadyClock::now() + std::chrono::seconds(2);
    watch(c);
  }

  // A refusal the front makes itself, written as far as the socket takes it, then the close.
  void refuse_and_close(Conn& c, const char* status) {
    const std::string text = refusal_answer(status);
    if (c.ssl) {
      SSL_write(c.ssl, text.data(), static_cast<int>(text.size()));
    } else {
      [[maybe_unused]] const ssize_t n = ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    start_drain(c);
  }

  void accept_all() {
    for (;;) {
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && spare_fd >= 0) {
          // Out of descriptors: take the connection off the queue and close it,
          // rather than be woken for it again and again.
          ::close(spare_fd);
          const int dropped = ::accept(listen_fd, nullptr, nullptr);
          if (dropped >= 0) ::close(dropped);
          spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          continue;
        }
        return;
      }
      char text[INET6_ADDRSTRLEN] = {};
      int port = 0;
      if (addr.ss_family == AF_INET) {
        const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        port = ntohs(a->sin_port);
      } else if (addr.ss_family == AF_INET6) {
        const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        port = ntohs(a->sin6_port);
      }
      std::size_t& held = per_address[text];
      if (held >= limits.per_address || conns.size() >= limits.total) {
        if (held == 0) per_address.erase(text);
        ::close(fd);
        continue;
      }
      ++held;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto conn = std::make_unique<Conn>();
      Conn& c = *conn;
      c.fd = fd;
      c.peer = text;
      c.port = port;
      if (tls) {
        c.ssl = SSL_new(tls);
        SSL_set_fd(c.ssl, fd);
        SSL_set_accept_state(c.ssl);
        SSL_set_mode(c.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        c.phase = Phase::Handshake;
        // The hello and the handshake within the head's time, however slowly they trickle.
        c.deadline = SteadyClock::now() + limits.head_deadline;
      } else {
        // A browser opens connections ahead of its requests: until the first byte, an idle one.
        c.deadline = SteadyClock::now() + limits.keep_alive;
      }
      conns.emplace(fd, std::move(conn));
      watch(c);
    }
  }

  // Takes what the socket holds, up to what the current phase may buffer.
  void read_available(Conn& c) {
    char buffer[16 * 1024];
    for (;;) {
      const std::size_t cap = c.phase == Phase::Body ? c.extent + limits.max_head_bytes : limits.max_head_bytes + 1;
      if (c.in.size() >= cap) return;
      const std::size_t want = std::min(sizeof buffer, cap - c.in.size());
      if (c.ssl) {
        ERR_clear_error();
        const int n = SSL_read(c.ssl, buffer, static_cast<int>(want));
        if (n > 0) {
          c.in.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        const int err = SSL_get_error(c.ssl, n);
        if (err == SSL_ERROR_WANT_READ) return;
        if (err == SSL_ERROR_WANT_WRITE) {
          c.want_write = true;
          return;
        }
        c.eof = true;
        return;
      }
      const ssize_t n = ::recv(c.fd, buffer, want, 0);
      if (n > 0) {
        c.in.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      c.eof = true;
      return;
    }
  }

  // A large body read whole, or its connection gone: it counts no more.
  void release_large_body(Conn& c) {
    if (!c.large_body) return;
    c.large_body = false;
    auto it = large_bodies.find(c.peer);
    if (it != large_bodies.end() && --it->second == 0) large_bodies.erase(it);
  }

  void dispatch(Conn& c) {
    release_large_body(c);
    unwatch(c);
    c.phase = Phase::Working;
    lanes[static_cast<std::size_t>(c.lane)].push(&c);
  }

  // Moves the connection on by what it has received; false when it was closed.
  bool advance(Conn& c) {
    if (c.phase == Phase::Head) {
      if (c.in.empty()) return true;
      const RequestHead head = read_request_head(c.in, c.scanned, limits.max_head_bytes, classify);
      if (head.kind == RequestHead::Kind::Incomplete) {
        // The head's time runs from its first byte.
        if (c.scanned == 0) c.deadline = SteadyClock::now() + limits.head_deadline;
        c.scanned = head.scanned;
        return true;
      }
      c.scanned = 0;
      if (head.kind == RequestHead::Kind::Refused) {
        refuse_and_close(c, head.refusal);
        return false;
      }
      c.lane = head.lane;
      if (head.body_unread) {
        // The routes refuse it on its head alone; its body is never read.
        c.extent = head.extent();
        c.close_after = true;
        dispatch(c);
        return true;
      }
      if (head.body > kLargeBody) {
        // Large bodies are read whole into memory: a few at a time from one address.
        std::size_t& large = large_bodies[c.peer];
        if (large >= limits.large_bodies_per_address) {
          if (large == 0) large_bodies.erase(c.peer);
          refuse_and_close(c, "503 Service Unavailable");
          return false;
        }
        ++large;
        c.large_body = true;
      }
      c.extent = head.extent();
      c.phase = Phase::Body;
      c.deadline = SteadyClock::now() + limits.body_deadline +
                   limits.body_deadline_per_64k * static_cast<long>(head.body / (64 * 1024));
    }
    if (c.phase == Phase::Body && c.in.size() >= c.extent) {
      dispatch(c);
      return true;
    }
    return true;
  }

  void drain(Conn& c) {
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close(c);
      return;
    }
  }

  void on_event(Conn& c, std::uint32_t events) {
    if (c.phase == Phase::Draining) {
      drain(c);
      return;
    }
    if (c.phase == Phase::Handshake) {
      ERR_clear_error();
      const int r = SSL_do_handshake(c.ssl);
      if (r != 1) {
        const int err = SSL_get_error(c.ssl, r);
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          const bool want_write = err == SSL_ERROR_WANT_WRITE;
          if (want_write != c.want_write) {
            c.want_write = want_write;
            watch(c);
          }
          return;
        }
        close(c);
        return;
      }
      c.phase = Phase::Head;
      c.deadline = SteadyClock::now() + limits.keep_alive;
      if (c.want_write) {
        c.want_write = false;
        watch(c);
      }
    }
    (void)events;
    const bool wanted_write = c.want_write;
    c.want_write = false;
    read_available(c);
    if (c.want_write != wanted_write) watch(c);
    if (!advance(c)) return;
    if (c.phase != Phase::Working && c.eof) close(c);
  }

  void take_returned() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
    std::vector<std::pair<Conn*, bool>> back;
    {
      std::lock_guard<std::mutex> g(returned_mutex);
      back.swap(returned);
    }
    for (auto [c, keep] : back) {
      if (!keep && c->close_after && !c->eof) {
        start_drain(*c);
        continue;
      }
      if (!keep || c->eof) {
        close(*c);
        continue;
      }
      c->phase = Phase::Head;
      c->scanned = 0;
      c->close_after = false;
      c->deadline = SteadyClock::now() + limits.keep_alive;
      // A pipelined request may be here already, in part or whole.
      read_available(*c);
      if (!advance(*c)) continue;
      if (c->phase == Phase::Working) continue;
      if (c->eof) {
        close(*c);
        continue;
      }
      watch(*c);
    }
  }

  void sweep() {
    const auto now = SteadyClock::now();
    std::vector<Conn*> expired;
    for (auto& [fd, c] : conns) {
      if (c->phase != Phase::Working && c->deadline <= now) expired.push_back(c.get());
    }
    for (Conn* c : expired) close(*c);
  }

  void work(LaneQueue& lane) {
    std::unique_lock<std::mutex> lock(lane.mutex);
    for (;;) {
      Conn* c = lane.take(lock);
      if (!c) return;
      lock.unlock();
      bool keep = false;
      {
        FrontStream stream(*c, limits.write_timeout);
        bool closed = false;
        const bool ok = server.answer(stream, closed);
        keep = ok && !closed && !c->close_after && !stream.failed();
      }
      c->in.erase(0, c->extent);
      c->extent = 0;
      const std::string peer = c->peer;
      {
        std::lock_guard<std::mutex> g(returned_mutex);
        returned.emplace_back(c, keep);
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
      lane.finished(peer);
      lock.lock();
    }
  }
};

ConnectionFront::ConnectionFront(RequestServer& server, SSL_CTX* tls, Classifier classify, FrontLimits limits)
    : state_(std::make_unique<State>(server, tls, std::move(classify), limits)) {}

ConnectionFront::~ConnectionFront() {
  if (state_->listen_fd >= 0) ::close(state_->listen_fd);
}

int ConnectionFront::bind(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (a->ai_family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 512) != 0) {
      const int saved = errno;
      ::close(fd);
      fd = -1;
      errno = saved;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) return -1;
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  state_->listen_fd = fd;
  // Bound, the server is serving: a streamed answer goes on until stop().
  state_->server.set_serving(true, fd);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

bool ConnectionFront::run() {
  State& s = *state_;
  if (s.listen_fd < 0) return false;
  // Every workstation's connections are descriptors: take all the system allows.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  s.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
  s.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  s.spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (s.epoll_fd < 0 || s.wake_fd < 0) return false;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = s.listen_fd;
  ::epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.listen_fd, &ev);
  ev.data.fd = s.wake_fd;
  ::epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, s.wake_fd, &ev);
  for (std::size_t i = 0; i < kLaneCount; ++i) {
    s.lanes[i].per_address = std::max<std::size_t>(1, s.limits.per_address_workers[i]);
    for (std::size_t n = 0; n < std::max<std::size_t>(1, s.limits.workers[i]); ++n) {
      s.lanes[i].threads.emplace_back([&s, i] { s.work(s.lanes[i]); });
    }
  }
  epoll_event events[256];
  auto next_sweep = SteadyClock::now();
  while (!s.stopping) {
    const int n = ::epoll_wait(s.epoll_fd, events, 256, 200);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == s.listen_fd) {
        s.accept_all();
      } else if (fd == s.wake_fd) {
        s.take_returned();
      } else if (auto it = s.conns.find(fd); it != s.conns.end() && it->second->phase != Phase::Working) {
        s.on_event(*it->second, events[i].events);
      }
    }
    if (SteadyClock::now() >= next_sweep) {
      s.sweep();
      next_sweep = SteadyClock::now() + std::chrono::milliseconds(200);
    }
  }
  // Streams in progress stop; the workers finish the requests they hold.
  s.server.set_serving(false, -1);
  for (auto& lane : s.lanes) {
    {
      std::lock_guard<std::mutex> g(lane.mutex);
      lane.stopping = true;
    }
    lane.cv.notify_all();
    for (auto& t : lane.threads) t.join();
  }
  while (!s.conns.empty()) s.close(*s.conns.begin()->second);
  ::close(s.epoll_fd);
  ::close(s.wake_fd);
  if (s.spare_fd >= 0) ::close(s.spare_fd);
  return true;
}

void ConnectionFront::stop() {
  state_->stopping = true;
  if (state_->wake_fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
  }
}

}  // namespace qalvex
