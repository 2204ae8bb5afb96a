/*
 * Serves HTTP/1.1 from an accept thread and one thread per connection. The accept loop polls the
 * listening socket, joins finished connection threads and starts new ones; each connection thread
 * reads a request head, passes it to the handler, checks the answer and writes it, then loops
 * while the connection is kept alive. The records in conns_ are shared under mu_: a thread closes
 * its own descriptor under that lock and raises done last, which lets the accept loop drop the
 * record. Both polling loops watch stopping_, and stop() also shuts the sockets down to wake
 * threads held in a call.
 */
#include "http_server.h"
#include "http_text.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "loopback_socket.h"
#include "runtime.h"

namespace player {

namespace {

// Tested before each read, so a head may pass this by up to one 8192-byte read before it is given
// up.
constexpr std::size_t kMaxHead = 64 * 1024;
// Counts anew for each wait, both between requests and between two pieces of one head.
constexpr int kIdleMs = 30000;
// Longest time a poll sleeps before stopping_ is looked at again; the accept loop also reaps
// finished threads at this pace.
constexpr int kPollMs = 200;
constexpr std::size_t kMaxConnections = 128;

// An unlisted status gets an empty phrase, which still leaves a well-formed status line: 299 gives
// "HTTP/1.1 299 " with its trailing space.
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        default:
            return "";
    }
}

// Names must be visible ASCII without a colon, since the colon ends the name on the wire. Values
// may hold tabs and bytes from 0x80 up, but no CR or LF: a line break there would start another
// header line.
bool valid_header(const std::string& name, const std::string& value) {
    if (name.empty()) return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7F || c == ':') return false;
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

// Waits until fd is readable, the idle time is over or the server stops.
bool wait_readable(int fd, const std::atomic<bool>& stopping, int idle_ms) {
    // With 30000 ms and slices of 200 ms this makes at most 150 rounds. An interrupted poll counts
    // as a whole slice, so the wait can end a little early.
    for (int waited = 0; waited < idle_ms && !stopping; waited += kPollMs) {
        pollfd p{fd, POLLIN, 0};
        int n = poll(&p, 1, kPollMs);
        // A hangup or socket error counts as readable too; the recv that follows then reports it.
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return false;
    }
    return false;
}

// Sends head and body with one gathering call where the socket takes them, so a small answer need
// not leave in two pieces. False means the connection is unusable, as part of the answer may be
// out already.
bool send_all(int fd, const std::string& head, const std::string& body) {
    iovec iov[2] = {{const_cast<char*>(head.data()), head.size()},
                    {const_cast<char*>(body.data()), body.size()}};
    int first = 0;
    while (first < 2) {
        msghdr msg{};
        msg.msg_iov = iov + first;
        msg.msg_iovlen = std::size_t(2 - first);
        ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        std::size_t left = std::size_t(n);
        // Steps over the buffers that went out whole, then moves into the one cut short. Head 100,
        // body 1000, 250 sent: the head uses up 100, the body starts 150 further on with 850 left.
        // An empty body is passed over here as well, because 0 >= 0.
        while (first < 2 && left >= iov[first].iov_len) {
            left -= iov[first].iov_len;
            ++first;
        }
        if (first < 2) {
            iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
            iov[first].iov_len -= left;
        }
    }
    return true;
}

// The file's bytes from the page cache, without a copy through user memory. A file that
// shrank meanwhile ends the connection: the length was promised.
bool send_file(int fd, const FileBody& body) {
    off_t offset = off_t(body.offset);
    std::uint64_t left = body.length;
    while (left > 0) {
        // sendfile advances `offset` itself and leaves the descriptor's own position alone. Each
        // call is capped at 1 GiB and may send less, hence the loop.
        ssize_t n =
            sendfile(fd, body.fd, &offset, std::size_t(std::min<std::uint64_t>(left, 1u << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // sendfile has no MSG_NOSIGNAL: the SIGPIPE of a closed peer is blocked in this
            // thread (see serve) and taken off here.
            if (n < 0 && errno == EPIPE) {
                sigset_t pipe_set;
                sigemptyset(&pipe_set);
                sigaddset(&pipe_set, SIGPIPE);
                // A zero timeout only collects a signal that is already pending; it never makes
                // the thread wait.
                timespec zero{0, 0};
                sigtimedwait(&pipe_set, nullptr, &zero);
            }
            return false;
        }
        left -= std::uint64_t(n);
    }
    return true;
}

}  // namespace

const std::string* HttpRequest::header(std::string_view name) const {
    return find_header(headers, name);
}

Response assemble_or_empty(Response r) {
    bool ok = r.status >= 100 && r.status <= 999;
    // One bad header drops the whole response, its body and its reference to an open file
    // included, not just that header.
    for (const auto& [k, v] : r.headers) ok = ok && valid_header(k, v);
    return ok ? std::move(r) : Response{};
}

std::string response_head(const Response& r, bool keep_alive) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : r.headers) {
        // A length set by the handler is kept and not doubled. A response with `file` has to bring
        // its own, since the fallback counts `body`, which is empty then.
        has_length = has_length || ascii_lower(k) == "content-length";
        out += k + ": " + v + "\r\n";
    }
    if (!has_length) out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    if (!keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
    return out;
}

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {}

// Destroying a joinable std::thread ends the program, so the threads must be joined here. After an
// explicit stop() this call does nothing.
HttpServer::~HttpServer() {
    stop();
}

// Meant for one call per object: stopping_ is never cleared, so an accept loop started after
// stop() would end at once. The descriptor and port are set before the thread that reads the
// descriptor exists.
Result<std::uint16_t> HttpServer::start() {
    auto l = platform::listen_loopback(64);
    if (!l) return Err(l.error());
    listen_fd_ = l->fd;
    port_ = l->port;
    acceptor_ = std::thread([this] { accept_loop(); });
    return port_;
}

void HttpServer::stop() {
    // Only the first caller does the work; a later one returns at once, even while the first is
    // still joining.
    if (stopping_.exchange(true)) return;
    if (listen_fd_ >= 0) shutdown(listen_fd_, SHUT_RDWR);
    // The acceptor goes first: once it is joined, nothing can add to conns_ and the list taken
    // below is complete.
    if (acceptor_.joinable()) acceptor_.join();
    std::list<std::unique_ptr<Conn>> conns;
    {
        std::lock_guard lk(mu_);
        // The records move to a local list, which keeps each Conn alive until its thread is
        // joined.
        conns.swap(conns_);
        for (auto& c : conns)
            if (c->fd >= 0) shutdown(c->fd, SHUT_RDWR);
    }
    // Joined without mu_, because serve() takes that lock to close its descriptor and would
    // otherwise wait for this thread forever.
    for (auto& c : conns)
        if (c->thread.joinable()) c->thread.join();
    // Closed last, when no thread polls it any more; an earlier close could let the number be
    // reused under the accept loop.
    if (listen_fd_ >= 0) close(listen_fd_);
    listen_fd_ = -1;
}

// Runs on the accept thread. Finished records are moved out under the lock and joined after it is
// released; the joins are short, as done is the last thing a connection thread sets.
void HttpServer::reap_finished() {
    std::list<std::unique_ptr<Conn>> finished;
    {
        std::lock_guard lk(mu_);
        for (auto it = conns_.begin(); it != conns_.end();) {
            if ((*it)->done) {
                finished.push_back(std::move(*it));
                it = conns_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) c->thread.join();
}

void HttpServer::accept_loop() {
    fw::set_thread_name("vl-player-http");
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        int n = poll(&p, 1, kPollMs);
        reap_finished();
        if (n <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Held until the thread is stored in the record, so the record is never seen in conns_
        // half set up.
        std::lock_guard lk(mu_);
        // Over the limit the connection is closed without an answer. Records that are done but not
        // yet reaped still count.
        if (stopping_ || conns_.size() >= kMaxConnections) {
            close(fd);
            continue;
        }
        auto conn = std::make_unique<Conn>();
        conn->fd = fd;
        Conn* c = conn.get();
        conns_.push_back(std::move(conn));
        c->thread = std::thread([this, c] { serve(c); });
    }
}

void HttpServer::serve(Conn* conn) {
    const int fd = conn->fd;
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    // Blocked for this thread only, so the signal mask of the rest of the process stays as it is.
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    std::string buf;
    bool open = true;
    while (open && !stopping_) {
        // Read one request head.
        std::size_t end;
        // Bytes left from the previous read are searched first, so a request that arrived together
        // with the last one is served without another recv.
        while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
            if (buf.size() > kMaxHead || !wait_readable(fd, stopping_, kIdleMs)) {
                open = false;
                break;
            }
            char chunk[8192];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open = false;
                break;
            }
            buf.append(chunk, std::size_t(n));
        }
        if (!open) break;
        std::string_view head(buf.data(), end);
        HttpRequest req;
        std::size_t line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        // Splits at the first and the last space: "GET /proxy?t=a HTTP/1.1" gives the method,
        // "/proxy?t=a" and the version. With no space, or just one, the line is bad.
        std::size_t s1 = line.find(' '), s2 = line.rfind(' ');
        bool bad = s1 == std::string_view::npos || s2 == s1;
        std::string version;
        if (!bad) {
            req.method = std::string(line.substr(0, s1));
            req.target = std::string(line.substr(s1 + 1, s2 - s1 - 1));
            version = std::string(line.substr(s2 + 1));
            bad = version.rfind("HTTP/1.", 0) != 0;
        }
        std::string_view rest =
            line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
        while (!bad && !rest.empty()) {
            std::size_t e = rest.find("\r\n");
            std::string_view h = rest.substr(0, e);
            rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
            std::size_t colon = h.find(':');
            if (colon == std::string_view::npos || colon == 0) {
                bad = true;
                break;
            }
            req.headers.emplace_back(std::string(h.substr(0, colon)),
                                     std::string(trim_ows(h.substr(colon + 1))));
        }
        // `head`, `line` and `rest` point into buf and are dead from here on; the request holds
        // its own copies. Whatever follows the blank line stays for the next round.
        buf.erase(0, end + 4);

        // HTTP/1.1 stays open unless told to close; HTTP/1.0 closes unless it asks for keep-alive.
        bool keep_alive = version == "HTTP/1.1";
        if (const std::string* c = req.header("Connection")) {
            std::string v = ascii_lower(*c);
            if (v.find("close") != std::string::npos) keep_alive = false;
            if (v.find("keep-alive") != std::string::npos && version == "HTTP/1.0")
                keep_alive = true;
        }
        // Request bodies are not read; one would leave the stream out of step.
        if (req.header("Transfer-Encoding")) keep_alive = false;
        if (const std::string* cl = req.header("Content-Length"); cl && *cl != "0")
            keep_alive = false;

        Response res = assemble_or_empty(bad ? simple_response(400, "text/plain", "bad request")
                                             : handler_(req));
        // After a malformed head the start of the next request can't be relied on, so the 400 is
        // the last answer.
        if (bad) keep_alive = false;
        std::string wire_head = response_head(res, keep_alive);
        // The handler runs for HEAD as for other methods, so the headers and length match; just
        // the body is held back.
        bool head_only = req.method == "HEAD";
        if (!send_all(fd, wire_head, head_only || res.file ? std::string() : res.body)) break;
        if (res.file && !head_only && !send_file(fd, *res.file)) break;
        if (!keep_alive) break;
    }
    {
        std::lock_guard lk(mu_);  // stop() may be shutting it down right now
        close(fd);
        // Tells stop() to leave this number alone, since the system may already have given it to
        // another socket.
        conn->fd = -1;
    }
    // Must stay the last use of conn: once this is set, the accept loop may join the thread and
    // free the record.
    conn->done = true;
}

}  // namespace player
