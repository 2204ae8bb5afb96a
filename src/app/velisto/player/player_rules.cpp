#include "player_rules.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zorvan_ai/url.h"

namespace player {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the UTF-8 character at s[i]; `len` gets its byte length (1 for a stray byte).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    len = std::size_t(n);
    if (n == 1) return b;
    char32_t c = b & (0x7F >> n);
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}

// Start of the UTF-8 character that ends at s[end - 1].
std::size_t char_start_before(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
    return i;
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '.' || c == '-';
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// Replaces invalid UTF-8 with U+FFFD.
std::string lossy_utf8(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= s.size();
        for (int k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n > 1) {
            char32_t c = b & (0x7F >> n);
            for (int k = 1; k < n; ++k)
                c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            static constexpr char32_t min_of[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = c >= min_of[n] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        }
        if (ok) {
            out.append(s.substr(i, std::size_t(n)));
            i += std::size_t(n);
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

bool is_separator(char c, bool windows) {
    return c == '/' || (windows && c == '\\');
}

// The reason a URL does not parse, in the words of the usual parsers.
std::string parse_error_text(std::string_view text) {
    std::size_t colon = text.find(':');
    bool scheme = colon != std::string_view::npos && colon > 0 &&
                  ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
                  std::all_of(text.begin(), text.begin() + long(colon), is_scheme_char);
    if (!scheme) return "relative URL without a base";
    std::string_view rest = text.substr(colon + 1);
    std::size_t k = 0;
    while (k < rest.size() && (rest[k] == '/' || rest[k] == '\\')) ++k;
    std::string_view auth = rest.substr(k);
    auth = auth.substr(0, auth.find_first_of("/\\?#"));
    if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
    if (auth.empty()) return "empty host";
    if (auth.front() != '[') {
        if (auto c = auth.find(':'); c != std::string_view::npos) {
            std::string_view port = auth.substr(c + 1);
            bool digits = std::all_of(port.begin(), port.end(),
                                      [](char ch) { return ch >= '0' && ch <= '9'; });
            if (!digits ||
                (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)))
                return "invalid port number";
            if (c == 0) return "empty host";
        }
        return "invalid domain character";
    }
    return "invalid IPv6 address";
}

std::string url_path_text(const zai::Url& u) {
    if (u.opaque_path) return u.path.empty() ? std::string() : u.path[0];
    std::string out;
    for (const auto& seg : u.path) out += "/" + seg;
    return out;
}

}  // namespace

std::string trim_input(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e) {
        std::size_t len;
        if (!is_white_space(decode_at(s, b, len))) break;
        b += len;
    }
    while (e > b) {
        std::size_t start = char_start_before(s, e);
        std::size_t len;
        char32_t c = decode_at(s, start, len);
        if (start + len != e || !is_white_space(c)) break;
        e = start;
    }
    return std::string(s.substr(b, e - b));
}

bool is_local_input(std::string_view input) {
    if (input.empty()) return false;
    // The first character is not examined, but it may take several bytes.
    std::size_t first;
    decode_at(input, 0, first);
    if (input.size() > first + 1 && input[first] == ':' &&
        (input[first + 1] == '/' || input[first + 1] == '\\'))
        return true;
    if (input.rfind("\\\\", 0) == 0) return true;
    if (input.rfind("file:", 0) == 0) return true;
    return input.front() == '/';
}

bool has_scheme(std::string_view input) {
    std::size_t colon = input.find(':');
    if (colon == std::string_view::npos || colon < 2) return false;
    return std::all_of(input.begin(), input.begin() + long(colon), is_scheme_char);
}

std::optional<std::string> file_url_to_path(std::string_view text) {
    auto url = zai::parse_url(text);
    if (!url || url->scheme != "file" || url->opaque_path) return std::nullopt;
    std::vector<std::string> segs = url->path;
    std::string host = url->host.value_or("");
    std::string out;
    auto append_segments = [&](std::size_t from, char sep) {
        for (std::size_t i = from; i < segs.size(); ++i) {
            std::string part = percent_decode(segs[i]);
            // A decoded separator or NUL would name another file than the address does.
            if (part.find('\0') != std::string::npos) return false;
            if (sep == '/' && part.find('/') != std::string::npos) return false;
            out += sep;
            out += part;
        }
        return true;
    };
    if (host.empty()) {
        if (segs.empty()) return std::nullopt;
        const std::string& first = segs[0];
        bool letter = !first.empty() && ((first[0] >= 'a' && first[0] <= 'z') ||
                                         (first[0] >= 'A' && first[0] <= 'Z'));
        bool drive = letter &&
                     (first.size() == 2 ? first[1] == ':' || first[1] == '|'
                                        : first.size() == 4 && first[1] == '%' && first[2] == '3' &&
                                              (first[3] == 'a' || first[3] == 'A'));
        if (drive) {
            out = std::string(1, first[0]) + ":";
            if (!append_segments(1, '\\')) return std::nullopt;
            if (segs.size() == 1) out += '\\';
        } else {
            if (!append_segments(0, '/')) return std::nullopt;
        }
    } else {
        out = "\\\\" + host;
        if (!append_segments(0, '\\')) return std::nullopt;
    }
    return lossy_utf8(out);
}

std::string local_name(std::string_view path) {
    bool windows =
        path.find('\\') != std::string_view::npos || (path.size() >= 2 && path[1] == ':');
    std::size_t end = path.size();
    while (end > 0 && is_separator(path[end - 1], windows)) --end;
    std::size_t start = end;
    while (start > 0 && !is_separator(path[start - 1], windows)) --start;
    std::string_view last = path.substr(start, end - start);
    // "." ends in the folder before it; "..", a drive or nothing has no final component.
    if (last == ".") return local_name(path.substr(0, start));
    bool drive = windows && start == 0 && last.size() == 2 && last[1] == ':';
    if (last.empty() || last == ".." || drive) return lossy_utf8(path);
    return lossy_utf8(last);
}

NavTarget classify_input(std::string_view input) {
    NavTarget t;
    if (is_local_input(input)) {
        std::string source(input);
        if (input.rfind("file:", 0) == 0) {
            if (auto p = file_url_to_path(input)) source = *p;
        }
        t.media = true;
        t.entry = {source, local_name(source)};
        return t;
    }
    std::string address = has_scheme(input) ? std::string(input) : "https://" + std::string(input);
    if (auto url = zai::parse_url(address)) {
        std::string path = lower(url_path_text(*url));
        for (const char* ext : kMediaExtensions) {
            std::string suffix = std::string(".") + ext;
            if (path.size() >= suffix.size() &&
                path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                std::string name =
                    !url->opaque_path && !url->path.empty() && !url->path.back().empty()
                        ? url->path.back()
                        : address;
                t.media = true;
                t.entry = {address, name};
                return t;
            }
        }
    }
    t.address = address;
    return t;
}

Result<std::string> parse_target(std::string_view target) {
    auto url = zai::parse_url(target);
    if (!url) return Err(parse_error_text(target));
    return url->href();
}

Size player_window_size(int work_w, int work_h, double scale) {
    if (!(scale > 0)) scale = 1;
    const double W = work_w / scale, H = work_h / scale;
    double w = std::min(std::min(std::max(0.72 * W, 1100.0), 1680.0), 0.94 * W);
    double h = std::min(std::min(std::max(0.80 * H, 760.0), 1040.0), 0.94 * H);
    return {int(std::floor(w)), int(std::floor(h))};
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Tokens have one public length; only their bytes are secret.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace player
