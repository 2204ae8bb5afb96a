// The loopback side of the local model server: the preferred port, the port choice and the
// health probes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "json_read.h"
#include "zorvan_ai/sidecar.h"
#include "zorvan_ai/text.h"

namespace zai {
namespace {

constexpr std::uint16_t kDefaultPort = 8089;

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Closes its descriptor on scope exit, so early returns do not leak it. Copying is deleted because
// two owners would close the same number twice. Setting fd to -1 gives up ownership without
// closing.
struct Socket {
    int fd = -1;
    explicit Socket(int f) : fd(f) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

timeval as_timeval(std::chrono::milliseconds ms) {
    // Whole milliseconds, never zero (zero would mean no timeout at all).
    long total = std::max<long>(1, static_cast<long>(ms.count()));
    // 1500 ms becomes 1 second and 500000 microseconds; tv_usec must stay below one million, hence
    // the split.
    return timeval{total / 1000, (total % 1000) * 1000};
}

// Connects with a timeout and sends GET /health; -1 on any failure.
int open_probe(std::uint16_t port, std::chrono::milliseconds timeout) {
    // Non-blocking for the connect, so that the poll below can bound the wait by timeout.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    Socket s(fd);
    sockaddr_in a = loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (errno != EINPROGRESS) return -1;
        pollfd p{fd, POLLOUT, 0};
        int r;
        do {
            r = poll(&p, 1, static_cast<int>(std::max<long>(1, timeout.count())));
        } while (r < 0 && errno == EINTR);
        if (r <= 0) return -1;
        // Poll also reports a failed connect as ready, so readiness proves nothing until SO_ERROR
        // reads 0.
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return -1;
    }
    // Back to blocking mode, because the two socket timeouts set below only limit calls that
    // block.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    timeval tv = as_timeval(timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    // Asking for close lets answers_as_model_server read until the peer ends the connection; on
    // one kept open, its last receive could time out and count as a failure.
    std::string req = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                      "\r\nConnection: close\r\n\r\n";
    std::size_t sent = 0;
    while (sent < req.size()) {
        // A server that closed early must not kill this program with SIGPIPE.
        ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        sent += static_cast<std::size_t>(n);
    }
    // Success hands the descriptor to the caller, who must close it; without this the destructor
    // would close it on return.
    s.fd = -1;
    return fd;
}

// One receive; a peer that shut the connection gives 0 bytes. -1 on other failures.
ssize_t receive(int fd, char* buf, std::size_t size) {
    ssize_t n;
    do {
        n = recv(fd, buf, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == ECONNRESET || errno == EPIPE)) return 0;
    return n;
}

// Needs the full 12 bytes of "HTTP/1.1 200", so a shorter piece or any other status is false.
bool ok_status_line(std::string_view got) {
    if (got.size() < 12 || !valid_utf8(got)) return false;
    return (got.substr(0, 8) == "HTTP/1.1" || got.substr(0, 8) == "HTTP/1.0") &&
           got.substr(8, 4) == " 200";
}

}  // namespace

// One leading '+' is dropped by hand because from_chars refuses it, and the digit test then
// rejects "++1" and "+-1". Unset, malformed or out-of-range text such as "80x" or "65536" gives
// the default, while "0" is returned as 0.
std::uint16_t llama_port() {
    const char* v = getenv("LLAMA_PORT");
    if (!v) return kDefaultPort;
    std::string_view s(v);
    if (!valid_utf8(s)) return kDefaultPort;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return kDefaultPort;
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), port);
    if (ec != std::errc() || end != s.data() + s.size()) return kDefaultPort;
    return port;
}

// Judges only the first receive, so a status line that arrives in pieces reads as not healthy.
bool health_probe(std::uint16_t port, std::chrono::milliseconds timeout) {
    int fd = open_probe(port, timeout);
    if (fd < 0) return false;
    Socket s(fd);
    char buf[64];
    ssize_t n = receive(fd, buf, sizeof buf);
    if (n < 0) return false;
    return ok_status_line(std::string_view(buf, static_cast<std::size_t>(n)));
}

// Beyond a 200 status, the body must hold a JSON object whose status is the string "ok", so
// another program that merely answers 200 on this port does not pass.
bool answers_as_model_server(std::uint16_t port, std::chrono::milliseconds timeout) {
    int fd = open_probe(port, timeout);
    if (fd < 0) return false;
    Socket s(fd);
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[1024];
    // Both limits are checked only between receives: got may end up to 1023 bytes past 4096, and a
    // receive begun just before the deadline may itself wait for timeout.
    while (got.size() < 4096 && std::chrono::steady_clock::now() < deadline) {
        ssize_t n = receive(fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    if (!ok_status_line(got)) return false;
    auto head_end = got.find("\r\n\r\n");
    if (head_end == std::string::npos) return false;
    // Only the JSON object matters, whatever the framing (length or chunks) around it.
    std::string_view body = std::string_view(got).substr(head_end + 4);
    auto open = body.find('{'), close = body.rfind('}');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return false;
    auto v = parse_json_text<json>(body.substr(open, close - open + 1));
    if (!v || !v->is_object()) return false;
    auto status = v->find("status");
    return status != v->end() && status->is_string() && *status == "ok";
}

// Tries preferred, then 0, for which the kernel picks a free port that getsockname reads back. The
// probing socket is closed before the number is returned, so the port is not reserved for the
// caller.
Result<std::uint16_t> choose_port(std::uint16_t preferred) {
    auto try_bind = [](std::uint16_t port, int* err) -> std::optional<std::uint16_t> {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *err = errno;
            return std::nullopt;
        }
        Socket s(fd);
        sockaddr_in a = loopback(port);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
            *err = errno;
            return std::nullopt;
        }
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            *err = errno;
            return std::nullopt;
        }
        return ntohs(a.sin_port);
    };
    int err = 0;
    if (auto p = try_bind(preferred, &err)) return *p;
    if (auto p = try_bind(0, &err)) return *p;
    // err holds the failure of the second attempt, which overwrote the first.
    return tl::unexpected(std::string(std::strerror(err)));
}

}  // namespace zai
