#include "private_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

// lstat, so a link is seen as a link and never followed.
void tighten(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    mode_t want = S_ISDIR(st.st_mode) ? kDirMode : S_ISREG(st.st_mode) ? kFileMode : 0;
    if (want && (st.st_mode & 07777) != want) ::chmod(p.c_str(), want);
}

}  // namespace

Result<void> make_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Err(ec.message());
    if (::chmod(dir.c_str(), kDirMode) != 0) return Err(std::strerror(errno));
    return {};
}

void make_private_file(const fs::path& file) {
    tighten(file);
}

void tighten_private_tree(const fs::path& dir, std::string_view skip) {
    tighten(dir);
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        if (it.depth() == 0 && !skip.empty() && p.filename() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        tighten(p);
    }
}

}  // namespace platform
