#pragma once
// Links: a loopback WebSocket per page channel, over which the channel's messages reach the
// page straight from the sending thread, binary messages as array buffers. A page asks for a
// link when it makes a channel; it gets a one-time address (127.0.0.1, a random token) that
// only the app origin may open, once. The server starts with the first link asked for.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "result.h"

namespace fw {

class ChannelLink {
  public:
    // Any thread. False once the link is closed (the message is dropped).
    bool send_text(const std::string& text);
    bool send_bytes(const unsigned char* data, std::size_t n);
    // Any thread: ends the connection; the server's thread lets go of it.
    void close();
    bool is_open();

  private:
    friend class ChannelLinks;
    bool send_frame(unsigned char opcode, const unsigned char* data, std::size_t n);
    bool flush_locked();
    void shut_locked();

    std::uint64_t page_ = 0;
    std::mutex mu_;
    int fd_ = -1;
    bool closing_ = false;  // shut down; the server's thread closes the descriptor
    std::string backlog_;   // what the socket could not take yet
    std::string inbox_;     // frames from the page (only close and ping matter)
};

// Closes the link when the last copy of a channel that holds it goes.
struct LinkHold {
    std::shared_ptr<ChannelLink> link;
    ~LinkHold() {
        if (link) link->close();
    }
};

class ChannelLinks {
  public:
    static ChannelLinks& instance();

    // Main thread: a new one-time address for `channel` of `page`, "ws://127.0.0.1:{port}/{token}".
    Result<std::string> offer(std::uint64_t page, long long channel);
    // Any thread: takes the offer of `channel` of `page` off the table (a later connection to
    // it is refused); answers its link when the page has connected, else null.
    std::shared_ptr<ChannelLink> take(std::uint64_t page, long long channel);
    // The page is gone or left the app origin: its offers and links end.
    void drop_page(std::uint64_t page);
    // At exit: every link ends and the server's thread is joined.
    void stop();

    std::uint16_t port() const { return port_; }

  private:
    struct Offer {
        std::uint64_t page;
        long long channel;
        std::string token;
        std::shared_ptr<ChannelLink> link;  // set once the page connected
    };
    struct Pending {  // a connection still in its opening handshake
        int fd;
        std::string head;
        std::chrono::steady_clock::time_point deadline;
    };
    ChannelLinks() = default;
    Result<void> start_locked();
    void serve();
    void accept_all();
    // True when the handshake is over (linked or refused) and the connection leaves the list.
    bool handshake(Pending& p);
    void read_link(const std::shared_ptr<ChannelLink>& link);

    std::mutex mu_;
    std::vector<Offer> offers_;
    std::vector<std::shared_ptr<ChannelLink>> links_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    int wake_read_ = -1, wake_write_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<Pending> pending_;  // the server's thread only
};

}  // namespace fw
