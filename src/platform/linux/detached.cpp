// Double fork: the grandchild is adopted by init, so nobody has to reap it. An exec failure
// travels back through a close-on-exec pipe; a closed pipe with no bytes means exec succeeded.
#include "detached.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

tl::expected<void, std::string> spawn_detached(const std::string& program,
                                               const std::vector<std::string>& args) {
    // Everything the children need is built before fork: only async-signal-safe calls after it.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return tl::unexpected(std::string(strerror(errno)));
    pid_t mid = fork();
    if (mid < 0) {
        int e = errno;
        close(fds[0]);
        close(fds[1]);
        return tl::unexpected(std::string(strerror(e)));
    }
    if (mid == 0) {
        close(fds[0]);
        setsid();
        pid_t pid = fork();
        if (pid == 0) {
            // The program's own descriptors (web engine sockets, files) stay behind.
            if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
                for (int fd = 3; fd < 4096; ++fd) {
                    int flags = fcntl(fd, F_GETFD);
                    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
                }
            }
            execv(program.c_str(), argv.data());
            int e = errno;
            (void)!write(fds[1], &e, sizeof e);
            _exit(127);
        }
        if (pid < 0) {
            int e = errno;
            (void)!write(fds[1], &e, sizeof e);
        }
        _exit(0);
    }
    close(fds[1]);
    int status = 0;
    while (waitpid(mid, &status, 0) < 0 && errno == EINTR) {
    }
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(fds[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(fds[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno))
        return tl::unexpected(std::string(strerror(child_errno)));
    return {};
}

}  // namespace platform
