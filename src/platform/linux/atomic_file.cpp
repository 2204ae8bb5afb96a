#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

Result<void> write_file_atomic(const std::filesystem::path& path, const std::string& data,
                               mode_t mode) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    return write_file_atomic(path, data, mode, tmp);
}

Result<void> write_file_atomic(const std::filesystem::path& path, const std::string& data,
                               mode_t mode, const std::filesystem::path& tmp) {
    auto fail = [&](const std::filesystem::path& what, int err) -> Result<void> {
        ::unlink(tmp.c_str());
        return Err(what.string() + ": " + std::strerror(err));
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return Err(tmp.string() + ": " + std::strerror(errno));
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            return fail(tmp, e);
        }
        p += n;
        left -= size_t(n);
    }
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return fail(tmp, e);
    }
    if (::close(fd) != 0) return fail(tmp, errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(path, errno);
    // The rename itself reaches the disk with the folder.
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<void> sync_path(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Err(path.string() + ": " + std::strerror(errno));
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0) return Err(path.string() + ": " + std::strerror(e));
    return {};
}

}  // namespace platform
