// Range reads through the player origin's server next to nginx serving the same 100 MB file,
// in the same run: throughput for 4 MiB and 64 KiB ranges over keep-alive connections, and the
// server's peak memory (it holds at most one chunk per connection).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/unit/support/loopback_client.h"
#include "http_server.h"
#include "player_commands.h"
#include "player_state.h"

// Serves one generated file from two processes, the player server in a forked child and nginx
// spawned beside it, and reads both with the same client threads. The child sends its port and
// access token back through a pipe, since its state lives in its own memory. throughput() runs the
// clients for a fixed time and adds up their bytes, and main() keeps the best of the alternating
// runs. The child's memory is read from /proc while it is still alive, then both servers are
// stopped before the directory goes.
extern char** environ;

namespace {

constexpr std::uint64_t kSize = 100ull << 20;
constexpr int kConnections = 4;
constexpr double kSeconds = 3.0;

// Port 0 in the zeroed address lets the kernel pick an unused port, and getsockname reads back
// which one. The socket is closed again so that nginx can bind the port itself.
std::uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

int connect_to(std::uint16_t port) {
    int fd = connect_loopback(port);
    if (fd < 0) return -1;
    int one = 1;
    // Sends each small request at once and does not let the kernel hold it back to join it with
    // later data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct Target {
    const char* name;
    std::uint16_t port;
    std::string host, path;
};

// One keep-alive connection walking the file by ranges of `chunk` bytes; answers bytes read.
std::uint64_t client(const Target& t, std::uint64_t chunk, int index, std::atomic<bool>& stop,
                     std::atomic<bool>& bad) {
    std::vector<char> buf(256 * 1024);
    // places is one less than the number of chunks, 24 for 4 MiB and 1,599 for 64 KiB. The offset
    // spreads the connections out: with 4 MiB ranges they begin at places 0, 23, 22 and 21.
    std::uint64_t total = 0, places = (kSize - chunk) / chunk, i = std::uint64_t(index) * 7919;
    int fd = -1;
    while (!stop) {
        if (fd < 0 && (fd = connect_to(t.port)) < 0) {
            bad = true;
            return total;
        }
        // Place 23 with 4 MiB ranges asks for bytes 96468992-100663295; the end of a range is
        // inclusive, hence the - 1.
        std::uint64_t start = (i++ % places) * chunk;
        std::string req = "GET " + t.path + " HTTP/1.1\r\nHost: " + t.host +
                          "\r\nRange: bytes=" + std::to_string(start) + "-" +
                          std::to_string(start + chunk - 1) + "\r\n\r\n";
        // A server may close a kept connection at any time, so a failed send only leads to a new
        // connection. MSG_NOSIGNAL turns the SIGPIPE that would end the process into an error
        // return.
        if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) {
            close(fd);
            fd = -1;
            continue;
        }
        std::string head;
        std::size_t end;
        bool ok = true;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(fd, buf.data(), 4096, 0);
            if (n <= 0) {
                ok = false;
                break;
            }
            head.append(buf.data(), std::size_t(n));
        }
        // A connection that closed before the full header arrived is tried again, while a complete
        // answer other than 206 marks the run as bad. The flag is shared, so a client that fails
        // here also gives up when another one has set it.
        if (!ok || head.rfind("HTTP/1.1 206", 0) != 0) {
            if (ok) bad = true;
            close(fd);
            fd = -1;
            if (bad) return total;
            continue;
        }
        std::string lower;
        for (char c : head.substr(0, end)) lower += char(tolower(c));
        auto cl = lower.find("content-length:");
        std::uint64_t want = cl == std::string::npos ? 0 : std::stoull(lower.substr(cl + 15));
        // The reads for the header may already have taken in the start of the body, so those bytes
        // are counted first; the 4 is the blank line's own length.
        std::uint64_t got = head.size() - end - 4;
        while (got < want) {
            // Never asks for more than is left of this body, so the next answer on the connection
            // stays unread.
            ssize_t n = recv(fd, buf.data(), std::min<std::uint64_t>(buf.size(), want - got), 0);
            if (n <= 0) break;
            got += std::uint64_t(n);
        }
        total += got;
        if (lower.find("connection: close") != std::string::npos) {
            close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) close(fd);
    return total;
}

double throughput(const Target& t, std::uint64_t chunk) {
    std::atomic<bool> stop{false}, bad{false};
    // Sized before the threads start, so each can write its own slot without a lock.
    std::vector<std::uint64_t> bytes(kConnections);
    std::vector<std::thread> threads;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kConnections; ++i)
        threads.emplace_back([&, i] { bytes[i] = client(t, chunk, i, stop, bad); });
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    stop = true;
    for (auto& th : threads) th.join();
    // Clients look at the stop flag only between requests and finish the one under way. Reading
    // the clock after the joins makes the time cover all the bytes counted.
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (bad) fprintf(stderr, "%s: unexpected answers\n", t.name);
    std::uint64_t sum = 0;
    for (auto b : bytes) sum += b;
    return double(sum) / secs / 1e6;
}

// The key includes the colon and the tab, so what comes back is just the value with its unit. If
// the process or the field is gone, the answer is "?".
std::string status_field(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return line.substr(std::strlen(key));
    return "?";
}

// Tries up to 200 times with 25 ms between, so about 5 seconds for a server that refuses
// connections.
bool wait_port(std::uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        int fd = connect_to(port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/velisto-bench-player-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::path file = dir / "film.mp4";
    {
        std::ofstream out(file, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 131) >> 3);
        for (std::uint64_t at = 0; at < kSize; at += block.size())
            out.write(block.data(), block.size());
    }

    // The player server in a process of its own, so that its memory can be read alone.
    int fds[2];
    if (pipe(fds) != 0) return 1;
    pid_t server_pid = fork();
    if (server_pid == 0) {
        close(fds[0]);
        // Has to happen in the child: after the fork, a token added in the parent would be unknown
        // to the server here.
        std::string token = player::player_state().add_media({file.string(), "film.mp4"});
        player::HttpServer server(
            [](const player::HttpRequest& r) { return player::serve_player_http(r, nullptr); });
        auto port = server.start();
        std::string msg = std::to_string(port ? *port : 0) + " " + token + "\n";
        (void)!write(fds[1], msg.data(), msg.size());
        close(fds[1]);
        // Keeps the server object alive and the child out of the parent's code below; it ends by
        // the SIGKILL at the end of main().
        for (;;) pause();
    }
    // With the parent's copy of the write end closed, the read below returns even if the child
    // dies without writing.
    close(fds[1]);
    char line[128] = {0};
    (void)!read(fds[0], line, sizeof line - 1);
    close(fds[0]);
    unsigned port = 0;
    char token[64] = {0};
    sscanf(line, "%u %63s", &port, token);

    std::uint16_t nginx_port = free_port();
    fs::create_directories(dir / "nginx-tmp");
    {
        std::ofstream conf(dir / "nginx.conf");
        // mkdtemp makes a directory that only its owner can enter. When started as root, nginx
        // would otherwise switch its workers to another user, who could not read the film.
        conf << (geteuid() == 0 ? "user root;\n" : "") << "worker_processes auto;\n"
             << "pid " << (dir / "nginx.pid").string() << ";\n"
             << "error_log " << (dir / "nginx-error.log").string() << ";\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n"
             << "  keepalive_requests 1000000;\n  default_type application/octet-stream;\n"
             << "  client_body_temp_path " << (dir / "nginx-tmp").string() << ";\n"
             << "  server { listen 127.0.0.1:" << nginx_port << "; root " << dir.string()
             << "; }\n}\n";
    }
    std::string conf_path = (dir / "nginx.conf").string(), prefix = dir.string() + "/";
    // "daemon off;" keeps nginx in the foreground, so the spawned pid is the one to signal and
    // wait for later.
    const char* argv[] = {"/usr/sbin/nginx", "-p", prefix.c_str(), "-c",
                          conf_path.c_str(), "-g", "daemon off;",  nullptr};
    pid_t nginx_pid = 0;
    bool have_nginx = posix_spawn(&nginx_pid, argv[0], nullptr, nullptr, const_cast<char**>(argv),
                                  environ) == 0 &&
                      wait_port(nginx_port);
    if (!have_nginx) fprintf(stderr, "nginx did not start (is it installed? scripts/deps.sh)\n");

    Target ours{"player server", std::uint16_t(port), "vlplayer.localhost",
                std::string("/proxy?t=") + token};
    Target base{"nginx", nginx_port, "127.0.0.1", "/film.mp4"};
    printf("100 MB file, %d keep-alive connections, %.0f s per run, best of 3 alternating runs\n",
           kConnections, kSeconds);
    for (std::uint64_t chunk : {std::uint64_t(4) << 20, std::uint64_t(64) << 10}) {
        double best_ours = 0, best_base = 0;
        // Taking turns lets a change in the load on the machine touch both servers, and keeping
        // the best run drops the disturbed ones.
        for (int round = 0; round < 3; ++round) {
            best_ours = std::max(best_ours, throughput(ours, chunk));
            if (have_nginx) best_base = std::max(best_base, throughput(base, chunk));
        }
        const char* label = chunk >= (1u << 20) ? "4 MiB" : "64 KiB";
        printf("%s ranges: player server %.0f MB/s, nginx %.0f MB/s", label, best_ours, best_base);
        if (best_base > 0) printf(", ratio %.2fx (target >= 0.8x)", best_ours / best_base);
        printf("\n");
    }
    printf("player server memory: peak %s, now %s (bound: baseline + %d x 4 MiB)\n",
           status_field(server_pid, "VmHWM:\t").c_str(),
           status_field(server_pid, "VmRSS:\t").c_str(), kConnections);

    kill(server_pid, SIGKILL);
    waitpid(server_pid, nullptr, 0);
    // Tests the pid and not have_nginx, so an nginx that started but never answered is stopped
    // too. SIGQUIT lets it shut down in order, before its files are removed.
    if (nginx_pid > 0) {
        kill(nginx_pid, SIGQUIT);
        waitpid(nginx_pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
