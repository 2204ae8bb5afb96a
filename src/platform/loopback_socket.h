#pragma once
// Stream sockets on the loopback interface, by descriptor, never blocking: a listener on
// 127.0.0.1 at a free port, its connections, and a wake-up pipe for a poll loop.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

struct LoopbackListener {
    int fd = -1;
    std::uint16_t port = 0;
};

// Listens on 127.0.0.1 at a port the system picks; the listener itself never blocks.
tl::expected<LoopbackListener, std::string> listen_loopback(int backlog = 16);
// A waiting connection, non-blocking, or -1 when none waits.
int accept_connection(int listen_fd);

// Bytes written (0 when the socket's buffer is full), or -1 once the connection is gone.
long send_some(int fd, const void* data, std::size_t n);
// Bytes read, 0 at the end of the stream, -1 when nothing is there yet, -2 on an error.
long recv_some(int fd, void* buf, std::size_t n);
// Ends both directions: a poll on the descriptor wakes, the peer sees the end.
void shutdown_socket(int fd);
void close_socket(int fd);

struct WakePipe {
    int read_fd = -1;
    int write_fd = -1;
};
tl::expected<WakePipe, std::string> make_wake_pipe();
void wake(const WakePipe& p);
void drain(const WakePipe& p);
void close_wake_pipe(WakePipe& p);

// Waits at most `timeout_ms` (-1: no limit) until one of `fds` is readable or hung up;
// `ready[i]` tells which.
void wait_readable(const std::vector<int>& fds, int timeout_ms, std::vector<char>& ready);

}  // namespace platform
