/*
 * Parses absolute URLs into a Url, writes them back in a normal form, and builds on that to tell
 * whether a host is local, what the origin is and which base URL a provider uses. parse_url
 * settles the scheme first, since it decides the slash, host, port and query rules, then consumes
 * the rest from left to right as authority, path, query and fragment. Parts are stored already
 * encoded, so href only joins them. The checks at the end compare the normalized scheme and host,
 * so they depend on that parsing. Failure is an empty optional, an empty string or false, without
 * a reason.
 */
#include "zorvan_ai/url.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "zorvan_ai/text.h"

namespace zai {
namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}
bool is_special_scheme(std::string_view s) {
    return s == "file" || default_port(s).has_value();
}

// Percent-encode sets, as predicates on one byte.
bool c0_control_set(unsigned char c) {
    return c < 0x20 || c > 0x7E;
}
bool fragment_set(unsigned char c) {
    return c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// The path, userinfo and special query sets build on this one, so a byte added here is escaped
// there too.
bool query_set(unsigned char c) {
    return c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool special_query_set(unsigned char c) {
    return query_set(c) || c == '\'';
}
bool path_set(unsigned char c) {
    return query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool userinfo_set(unsigned char c) {
    return path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= ']') || c == '|';
}

// The sets used here do not contain '%', so escapes already in the input pass through and are not
// escaped twice. A bare '%' also stays as it is.
std::string encode(std::string_view s, bool (*in_set)(unsigned char)) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (in_set(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// A '%' without two hex digits after it is copied as is. Decoding is a single pass: "%2541" gives
// "%41", not "A".
std::string percent_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

bool forbidden_host_cp(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
           c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}
bool forbidden_domain_cp(unsigned char c) {
    return forbidden_host_cp(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// Yields at least one part, even for empty input, so callers may use back(). "a." gives "a" and
// "".
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Values past 2^32 are capped: they fail every range test anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int radix = 10;
    // The prefix chooses the base: "0x1F" is 31 and "010" is 8, while a bare "0x" leaves no digits
    // and gives 0.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t v = 0;
    for (char c : s) {
        int d;
        if (radix == 16 && is_hex(c))
            d = hex_value(c);
        else if (is_digit(c) && c - '0' < radix)
            d = c - '0';
        else
            return std::nullopt;
        v = v * radix + d;
        if (v > (1ull << 33)) v = 1ull << 33;
    }
    return v;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::size_t n = numbers.size();
    // With n parts the last one has 5 - n bytes: two parts allow values below 2^24, four parts
    // below 256.
    if (numbers.back() >= (1ull << (8 * (5 - n)))) return std::nullopt;
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < n; ++i) v += numbers[i] << (8 * (3 - i));
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Takes the text between the brackets. piece is the next slot to fill, and compress is the slot
// where "::" stood, or -1 if none was seen. A group has at most four hex digits, and the last 32
// bits may be written as a dotted IPv4 address.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> a{};
    int piece = 0, compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t k) -> char { return k < in.size() ? in[k] : '\0'; };
    auto eof = [&] { return p >= in.size(); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (!eof()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" is refused, because the zeros could then be shared out in more than
            // one way.
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        while (length < 4 && !eof() && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p, ++length;
        }
        if (at(p) == '.' && !eof()) {
            if (length == 0) return std::nullopt;
            // The digits just read as hex belong to a decimal number, so go back and read them
            // again. The address needs two free slots, hence piece may not exceed 6.
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (!eof()) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (eof() || !is_digit(at(p))) return std::nullopt;
                while (!eof() && is_digit(at(p))) {
                    int n = at(p) - '0';
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return std::nullopt;
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two numbers share one slot, high byte first: 192 and 168 give 0xC0A8.
                a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        } else if (!eof() && at(p) == ':') {
            ++p;
            if (eof()) return std::nullopt;
        } else if (!eof()) {
            return std::nullopt;
        }
        a[piece++] = static_cast<std::uint16_t>(value);
    }
    // Move the pieces read after "::" to the end, leaving the zeros between. For "::1", compress
    // is 1 and piece is 2, so one swap moves a[1] to a[7].
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(a[piece], a[compress + swaps - 1]);
            --piece, --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) best = i, best_len = j - i;
        i = j;
    }
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            // The piece before has already written its colon, so one more makes "::"; at the start
            // both are needed. 1:0:0:0:0:0:0:1 comes out as "1::1".
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        snprintf(buf, sizeof buf, "%x", a[i]);
        out += buf;
        if (i != 7) out += ':';
    }
    return out;
}

// ASCII names without an "xn--" label only need lower case. All others go through libidn2, and a
// refusal or an empty result there gives nullopt.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool ascii = std::all_of(domain.begin(), domain.end(),
                             [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    bool punycode = false;
    for (auto label : split_dots(domain))
        if (label.size() >= 4 && lower(label.substr(0, 4)) == "xn--") punycode = true;
    if (ascii && !punycode) return lower(domain);
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || !out) return std::nullopt;
    std::string result(out);
    idn2_free(out);
    if (result.empty()) return std::nullopt;
    return result;
}

// Normalizes a host so that later code can compare it as text. Brackets mean IPv6 for every
// scheme. Other hosts of non-special schemes keep their case and only get escapes; those of
// special schemes are decoded, mapped to ASCII and may turn out to be IPv4. Callers deal with an
// empty host before calling.
std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        auto a = parse_ipv6(input.substr(1, input.size() - 2));
        if (!a) return std::nullopt;
        return "[" + serialize_ipv6(*a) + "]";
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host_cp(static_cast<unsigned char>(c))) return std::nullopt;
        return encode(input, c0_control_set);
    }
    std::string domain = lossy_utf8(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain_cp(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

bool single_dot(std::string_view s) {
    return s == "." || lower(s) == "%2e";
}
bool double_dot(std::string_view s) {
    std::string l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Path segments up to "?" or "#"; returns where it stopped.
std::size_t parse_path(std::string_view in, bool special, std::vector<std::string>& path) {
    std::string buffer;
    std::size_t i = 0;
    for (;; ++i) {
        bool end = i >= in.size() || in[i] == '?' || in[i] == '#';
        bool slash = !end && (in[i] == '/' || (special && in[i] == '\\'));
        if (end || slash) {
            // The dot tests still see "%2e" because path_set leaves '%' alone. ".." drops the
            // previous segment, or nothing at the root: "a/b/../c" gives a and c.
            if (double_dot(buffer)) {
                if (!path.empty()) path.pop_back();
                // A path that ends in dots keeps a final slash, which an empty last segment stands
                // for: "a/b/.." gives a and an empty segment, written "/a/".
                if (!slash) path.emplace_back();
            } else if (single_dot(buffer)) {
                if (!slash) path.emplace_back();
            } else {
                path.push_back(buffer);
            }
            buffer.clear();
            if (end) return i;
        } else {
            buffer += encode(in.substr(i, 1), path_set);
        }
    }
}

// userinfo@host:port, up to the end of the authority. False on failure.
bool parse_authority(std::string_view auth, Url& url, bool special) {
    // The last '@' ends the userinfo; earlier ones belong to it and are escaped as %40. The first
    // ':' inside it splits name from password.
    auto at = auth.rfind('@');
    std::string_view hostport = auth;
    if (at != std::string_view::npos) {
        std::string_view info = auth.substr(0, at);
        auto colon = info.find(':');
        url.username = encode(info.substr(0, colon), userinfo_set);
        if (colon != std::string_view::npos)
            url.password = encode(info.substr(colon + 1), userinfo_set);
        hostport = auth.substr(at + 1);
        if (hostport.empty()) return false;
    }
    // Colons inside brackets belong to an IPv6 address, so only one outside them starts the port.
    bool brackets = false;
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0; i < hostport.size(); ++i) {
        if (hostport[i] == '[') brackets = true;
        if (hostport[i] == ']') brackets = false;
        if (hostport[i] == ':' && !brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host = hostport.substr(0, colon);
    if (host.empty()) {
        if (special || colon != std::string_view::npos) return false;
        url.host = "";
        return true;
    }
    auto parsed = parse_host(host, special);
    if (!parsed) return false;
    url.host = *parsed;
    if (colon != std::string_view::npos) {
        std::string_view digits = hostport.substr(colon + 1);
        if (!digits.empty()) {
            std::uint32_t port = 0;
            for (char c : digits) {
                if (!is_digit(c)) return false;
                // The limit is tested after each digit, so port cannot overflow however many
                // digits follow.
                port = port * 10 + (c - '0');
                if (port > 65535) return false;
            }
            // The scheme's default port is not stored, so http with and without port 80 give the
            // same Url. A scheme without a default keeps its port.
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
        }
    }
    return true;
}

}  // namespace

bool Url::special() const {
    return is_special_scheme(scheme);
}

// A port appears only when one was stored. A query or fragment that is present but empty still
// gets its '?' or '#'.
std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // Without a host, a path that begins with an empty segment would be written "//" and read
        // back as an authority; "/." prevents that.
        out += "/.";
    }
    if (opaque_path) {
        out += path.empty() ? "" : path[0];
    } else {
        for (const auto& seg : path) out += "/" + seg;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

// Takes absolute URLs only, so text without a scheme gives nullopt. Spaces and control characters
// are cut from both ends, and tabs and line breaks are dropped anywhere, before the scheme is
// read.
std::optional<Url> parse_url(std::string_view raw) {
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
    std::string in;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') in += c;

    if (in.empty() || !is_alpha(in[0])) return std::nullopt;
    std::size_t i = 1;
    while (i < in.size() &&
           (is_alpha(in[i]) || is_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
        ++i;
    if (i >= in.size() || in[i] != ':') return std::nullopt;
    Url url;
    url.scheme = lower(std::string_view(in).substr(0, i));
    std::string_view rest = std::string_view(in).substr(i + 1);
    bool special = url.special();
    auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };

    if (special) {
        std::size_t k = 0;
        bool file = url.scheme == "file";
        if (file) {
            // file: an authority only after two slashes; "localhost" means none.
            if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
                rest.remove_prefix(2);
                std::size_t end = 0;
                while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' &&
                       rest[end] != '#')
                    ++end;
                std::string_view host = rest.substr(0, end);
                if (host.empty()) {
                    url.host = "";
                } else {
                    auto parsed = parse_host(host, true);
                    if (!parsed) return std::nullopt;
                    // parse_host has already lower-cased the name, so "LOCALHOST" matches too.
                    url.host = *parsed == "localhost" ? "" : *parsed;
                }
                rest.remove_prefix(end);
            } else {
                url.host = "";
            }
        } else {
            while (k < rest.size() && is_slash(rest[k])) ++k;
            // The number of slashes does not matter for these schemes: none, two or five lead to
            // the same host.
            rest.remove_prefix(k);
            std::size_t end = 0;
            while (end < rest.size() && !is_slash(rest[end]) && rest[end] != '?' &&
                   rest[end] != '#')
                ++end;
            if (!parse_authority(rest.substr(0, end), url, true)) return std::nullopt;
            rest.remove_prefix(end);
        }
        // href writes a '/' before each segment, so the first one is not stored. parse_path adds a
        // segment even for empty input, so a special URL gets at least one.
        if (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
        rest.remove_prefix(parse_path(rest, true, url.path));
    } else if (!rest.empty() && rest[0] == '/') {
        if (rest.size() >= 2 && rest[1] == '/') {
            rest.remove_prefix(2);
            std::size_t end = 0;
            while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#')
                ++end;
            if (!parse_authority(rest.substr(0, end), url, false)) return std::nullopt;
            rest.remove_prefix(end);
            // With nothing after the host the path stays empty and href adds no slash, unlike for
            // special schemes.
            if (!rest.empty() && rest[0] == '/') {
                rest.remove_prefix(1);
                rest.remove_prefix(parse_path(rest, false, url.path));
            }
        } else {
            rest.remove_prefix(1);
            rest.remove_prefix(parse_path(rest, false, url.path));
        }
    } else {
        // No slash after the scheme, as in "mailto:x": the text up to '?' or '#' is one string in
        // path[0], with no segments and no dot handling.
        url.opaque_path = true;
        std::size_t end = 0;
        while (end < rest.size() && rest[end] != '?' && rest[end] != '#') ++end;
        url.path.push_back(encode(rest.substr(0, end), c0_control_set));
        rest.remove_prefix(end);
    }

    if (!rest.empty() && rest[0] == '?') {
        auto hash = rest.find('#');
        // hash - 1 leaves out the '?': in "?a#b" hash is 2 and one character is taken.
        url.query = encode(rest.substr(1, hash == std::string_view::npos ? hash : hash - 1),
                           special ? special_query_set : query_set);
        rest.remove_prefix(hash == std::string_view::npos ? rest.size() : hash);
    }
    if (!rest.empty() && rest[0] == '#') url.fragment = encode(rest.substr(1), fragment_set);
    return url;
}

// Expects a Url from parse_url, which for special schemes has lower-cased the host and written
// IPv4 as four decimal parts. Names are not resolved, so any name but localhost is false.
bool is_local_or_lan_host(const Url& url) {
    std::string_view h = url.host ? std::string_view(*url.host) : std::string_view();
    while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.remove_prefix(1);
    while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.remove_suffix(1);
    if (h == "localhost") return true;
    std::string text(h);
    unsigned char b[16];
    if (inet_pton(AF_INET, text.c_str(), b) == 1) {
        // Loopback 127/8, private 10/8, 172.16 to 172.31 and 192.168/16, and link-local
        // 169.254/16. Masking b[1] with 0xF0 gives 16 for the values 16 to 31.
        return b[0] == 127 || b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
               (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254);
    }
    if (inet_pton(AF_INET6, text.c_str(), b) == 1) {
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // Loopback ::1, unique local fc00::/7 and link-local fe80::/10; the masks compare the
        // first 7 and the first 10 bits.
        return memcmp(b, loopback, 16) == 0 || (b[0] & 0xFE) == 0xFC ||
               (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
    }
    return false;
}

// Returns "" for text that does not parse and the word "null" for a URL without a usable origin,
// so callers can tell the two apart.
std::string url_origin(std::string_view text) {
    auto url = parse_url(text);
    if (!url) return "";
    // A blob URL takes the origin of the URL inside it. The scheme test below lets only http and
    // https recurse, so the recursion ends after one step.
    if (url->scheme == "blob") {
        auto inner =
            url->opaque_path && !url->path.empty() ? parse_url(url->path[0]) : std::optional<Url>();
        if (inner && (inner->scheme == "http" || inner->scheme == "https"))
            return url_origin(inner->href());
        return "null";
    }
    if (!url->special() || url->scheme == "file" || !url->host) return "null";
    std::string out = url->scheme + "://" + *url->host;
    if (url->port) out += ":" + std::to_string(*url->port);
    return out;
}

// Rows other than "custom" return their own base URL unchanged. The custom one comes from the
// settings and gives "" when it is missing, malformed or not allowed.
std::string provider_base_url(const json& settings, const ProviderInfo& row) {
    if (row.id != "custom") return std::string(row.base_url);
    auto text = config_provider_string(settings, "custom", "baseUrl");
    if (!text) return "";
    auto url = parse_url(*text);
    if (!url) return "";
    // href would carry these parts into the result, and a path appended after a query or fragment
    // would land inside it.
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) return "";
    if (url->scheme == "http") {
        // Plain http is accepted only for this machine or the local network.
        if (!is_local_or_lan_host(*url)) return "";
    } else if (url->scheme != "https") {
        return "";
    }
    std::string out = url->href();
    auto strip_slashes = [&] {
        while (!out.empty() && out.back() == '/') out.pop_back();
    };
    // Stripping runs before and after the tail is cut: first so that a trailing slash does not
    // hide the tail, then for slashes left in front of it. A path of "/v1/chat/completions/" ends
    // as "/v1".
    strip_slashes();
    static constexpr std::string_view kTail = "/chat/completions";
    if (out.size() >= kTail.size() &&
        out.compare(out.size() - kTail.size(), kTail.size(), kTail) == 0)
        out.erase(out.size() - kTail.size());
    strip_slashes();
    return out;
}

}  // namespace zai
