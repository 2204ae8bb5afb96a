#include "random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

tl::expected<void, std::string> random_bytes(void* out, std::size_t n) {
    auto* p = static_cast<unsigned char*>(out);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected<std::string>(std::strerror(errno));
        }
        p += got;
        n -= std::size_t(got);
    }
    return {};
}

tl::expected<std::string, std::string> random_hex_token(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    if (auto r = random_bytes(b.data(), b.size()); !r)
        return tl::unexpected<std::string>(r.error());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace platform
