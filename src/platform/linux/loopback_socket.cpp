#include "loopback_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

tl::expected<LoopbackListener, std::string> listen_loopback(int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return tl::unexpected<std::string>(std::string("socket: ") + strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::string e = strerror(errno);
        close(fd);
        return tl::unexpected<std::string>("loopback listener: " + e);
    }
    return LoopbackListener{fd, ntohs(addr.sin_port)};
}

int accept_connection(int listen_fd) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

long send_some(int fd, const void* data, std::size_t n) {
    for (;;) {
        ssize_t r = send(fd, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r >= 0) return long(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

long recv_some(int fd, void* buf, std::size_t n) {
    for (;;) {
        ssize_t r = recv(fd, buf, n, MSG_DONTWAIT);
        if (r >= 0) return long(r);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        return -2;
    }
}

void shutdown_socket(int fd) {
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

void close_socket(int fd) {
    if (fd >= 0) close(fd);
}

tl::expected<WakePipe, std::string> make_wake_pipe() {
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
        return tl::unexpected<std::string>(std::string("pipe: ") + strerror(errno));
    return WakePipe{p[0], p[1]};
}

void wake(const WakePipe& p) {
    char c = 1;
    while (write(p.write_fd, &c, 1) < 0 && errno == EINTR) {
    }
}

void drain(const WakePipe& p) {
    char buf[64];
    while (read(p.read_fd, buf, sizeof buf) > 0) {
    }
}

void close_wake_pipe(WakePipe& p) {
    if (p.read_fd >= 0) close(p.read_fd);
    if (p.write_fd >= 0) close(p.write_fd);
    p = WakePipe{};
}

void wait_readable(const std::vector<int>& fds, int timeout_ms, std::vector<char>& ready) {
    std::vector<pollfd> p(fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i) p[i] = pollfd{fds[i], POLLIN, 0};
    ready.assign(fds.size(), 0);
    int n;
    do {
        n = poll(p.data(), nfds_t(p.size()), timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) ready[i] = p[i].revents != 0;
}

}  // namespace platform
