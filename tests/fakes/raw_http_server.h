/*
 * Runs a server on one background thread, which accepts a connection, reads one request, records
 * it, sends what the handler returns and closes before it takes the next. The handler runs on that
 * thread, so anything it shares with the test needs its own synchronisation. The waits check a
 * stop flag between short polls, which is how the destructor gets the thread to end.
 */
#pragma once
// A loopback HTTP server for client tests: records every request as raw bytes and answers
// with whatever raw response the test's handler returns. An empty answer holds the connection
// open without a byte until the server stops (a server that never answers).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RawHttpServer {
  public:
    using Handler = std::function<std::string(const std::string& request)>;

    explicit RawHttpServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero here, so the system picks a free one and getsockname reads it
        // back below.
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 16);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { loop(); });
    }
    ~RawHttpServer() {
        // The flag goes first so that join can return; the descriptor is closed last, when the
        // thread no longer polls it.
        stop_ = true;
        thread_.join();
        close(fd_);
    }

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests() {
        // Copies under the lock, since the server thread may be appending.
        std::lock_guard lk(mu_);
        return requests_;
    }

    static std::string response(int status, const std::string& content_type,
                                const std::string& body) {
        std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
        if (!content_type.empty()) out += "Content-Type: " + content_type + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        return out + body;
    }

    // A port nothing listens on (bound, then closed).
    static std::uint16_t closed_port() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        // The port number must be read before this, while the socket is still bound.
        close(fd);
        return ntohs(addr.sin_port);
    }

  private:
    bool wait_readable(int fd) {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            // Hang-ups and errors count as ready too; the accept or recv that follows reports
            // them. The 20 ms limit bounds how late a stop is noticed.
            if (poll(&p, 1, 20) > 0) return true;
        }
        return false;
    }

    void loop() {
        while (wait_readable(fd_)) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            close(c);
        }
    }

    void serve(int c) {
        std::string req;
        char buf[4096];
        // The full length is unknown until the blank line arrives, and npos keeps the loop reading
        // until then.
        std::size_t want = std::string::npos;
        while (req.size() < want && wait_readable(c)) {
            ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            req.append(buf, n);
            auto head = req.find("\r\n\r\n");
            if (head != std::string::npos && want == std::string::npos) {
                want = head + 4;
                std::string lower;
                for (char ch : req.substr(0, head)) lower += static_cast<char>(tolower(ch));
                auto cl = lower.find("\r\ncontent-length:");
                // 17 is the length of the searched text, line break included. With the blank line
                // at offset 60 and a Content-Length of 5, want becomes 60 + 4 + 5 = 69; without
                // that header it stays 64.
                if (cl != std::string::npos) want += std::stoul(lower.substr(cl + 17));
            }
        }
        {
            // Recorded before the handler runs, so a client that has its answer finds the request
            // listed. The lock is released first, so the handler may call requests().
            std::lock_guard lk(mu_);
            requests_.push_back(req);
        }
        std::string answer = handler_(req);
        if (answer.empty()) {
            while (!stop_) usleep(20000);
            return;
        }
        // MSG_NOSIGNAL turns a client that has already gone into an error instead of a SIGPIPE
        // that would end the test process.
        send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    Handler handler_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};
