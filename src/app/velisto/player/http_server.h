#pragma once
// A small HTTP/1.1 server on 127.0.0.1: one owned thread per connection, keep-alive, every
// response held whole (at most one chunk of media per connection at a time).
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media_server.h"
#include "result.h"

namespace player {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent: path and query
    std::vector<std::pair<std::string, std::string>> headers;
    const std::string* header(std::string_view name) const;  // case-insensitive
};

class HttpServer {
  public:
    using Handler = std::function<Response(const HttpRequest&)>;

    explicit HttpServer(Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds a free port of 127.0.0.1 and starts serving; answers the port.
    Result<std::uint16_t> start();
    // Closes every connection and joins every thread.
    void stop();
    std::uint16_t port() const { return port_; }
    const std::atomic<bool>& stopping() const { return stopping_; }

  private:
    struct Conn {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void accept_loop();
    void serve(Conn* conn);
    void reap_finished();

    Handler handler_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mu_;
    std::list<std::unique_ptr<Conn>> conns_;
};

// A response the wire cannot carry (status outside 100-999, a bad header) becomes an empty 200.
Response assemble_or_empty(Response r);
// The wire form of a response: status line and headers, with the length that frames it.
std::string response_head(const Response& r, bool keep_alive);

}  // namespace player
