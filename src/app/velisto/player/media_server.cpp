/*
 * Turns a path, query and Range header into a Response for the caller to put on the wire.
 * serve_player_request chooses the route; for media it looks up the token, parses the range and
 * hands the source either to the context's proxy or to serve_file_range. A local answer carries at
 * most kChunk bytes, so a longer file is fetched by asking again from the next offset. An open
 * descriptor is closed here, or passes to a FileBody that closes it with the last copy of the
 * response.
 */
#include "media_server.h"
#include "http_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "json.h"

namespace player {

namespace {

constexpr std::string_view kBlankBody =
    "<!doctype html><meta charset=utf-8><title></title><body style='background:#fff'></body>";

// Accepts padding and one leading '+', then digits alone; empty text, another character or a value
// over 64 bits gives none.
std::optional<std::uint64_t> read_u64(std::string_view s) {
    s = trim_ows(s);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = std::uint64_t(c - '0');
        // Tests v * 10 + d before computing it, as unsigned arithmetic would wrap silently. For v
        // = 1844674407370955161 a next digit of 5 just fits, while 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "a%20b+c" becomes "a b c". A '%' without two hex digits after it is kept as it stands, so "100%"
// and "%zz" come out unchanged. The result may hold any byte.
std::string form_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
                   hex_value(s[i + 2]) >= 0) {
            out += char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

Response not_found() {
    return simple_response(404, "text/plain", "not found");
}

// pread until `len` bytes are in, or fail.
bool read_exact(int fd, std::uint64_t offset, std::string& out, std::uint64_t len) {
    out.resize(len);
    std::uint64_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, out.data() + got, len - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before `len` bytes, which is a failure here: the caller has
        // already settled the length from the size.
        if (n <= 0) return false;
        got += std::uint64_t(n);
    }
    return true;
}

}  // namespace

FileBody::~FileBody() {
    if (fd >= 0) close(fd);
}

const std::string* Response::header(std::string_view name) const {
    return find_header(headers, name);
}

std::string mime_for_path(std::string_view path) {
    std::size_t dot = path.rfind('.');
    // Without a dot the whole path is taken as the extension, so "mp3" alone matches. With a dot
    // only in a folder name, "/a.b/file" yields "b/file", which matches nothing and gets the
    // fallback type.
    std::string ext = ascii_lower(dot == std::string_view::npos ? path : path.substr(dot + 1));
    static const std::pair<const char*, const char*> table[] = {
        {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"aac", "audio/mp4"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},
        {"opus", "audio/ogg"},
        {"flac", "audio/flac"},
        {"mp4", "video/mp4"},
        {"m4v", "video/mp4"},
        {"mov", "video/mp4"},
        {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},
    };
    for (const auto& [e, mime] : table)
        if (ext == e) return mime;
    return "application/octet-stream";
}

// None means the request is handled as if it had no range. "bytes=100-199" gives 100 and 199,
// "bytes=100-" gives 100 with an open end. The suffix form "bytes=-500" has no start and gives
// none.
std::optional<ByteRange> parse_range(const std::optional<std::string>& header) {
    if (!header) return std::nullopt;
    for (unsigned char c : *header)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
    std::string_view v = trim_ows(*header);
    constexpr std::string_view unit = "bytes=";
    if (v.substr(0, unit.size()) != unit) return std::nullopt;
    v.remove_prefix(unit.size());
    std::size_t dash = v.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto start = read_u64(v.substr(0, dash));
    if (!start) return std::nullopt;
    // An end that isn't a plain number counts as open rather than spoiling the range:
    // "bytes=0-1,5-6" reads as 0 with no end.
    return ByteRange{*start, read_u64(v.substr(dash + 1))};
}

// Splits at '&' and '=' before decoding, so an encoded "%26" stays inside its value: "t=a%26b"
// gives "a&b". The first match wins. A key without '=' gives an empty string, which differs from
// none for an absent key.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string k = form_decode(pair.substr(0, eq));
        if (k == key)
            return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

Response simple_response(int status, std::string content_type, std::string body) {
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", std::move(content_type)}, {"Cache-Control", "no-store"}};
    r.body = std::move(body);
    return r;
}

Response serve_file_range(const std::string& path, const std::optional<ByteRange>& range,
                          bool stream) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return not_found();
    struct stat st {};
    // st starts zeroed, so a failed fstat looks like an empty file that is no folder and ends in
    // the 416 below.
    std::uint64_t size = fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
    // A folder opens but has no bytes to give.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        return not_found();
    }
    std::uint64_t start = 0, end = 0;
    if (!range) {
        // Without a range the answer is the first chunk: 10000000 bytes give 0 to 4194303. The
        // zero case is split off because size - 1 would wrap around.
        end = size == 0 ? 0 : std::min(size - 1, kChunk - 1);
        if (size == 0) {
            close(fd);
            // Nothing to play: the same answer a range would get.
            Response r;
            r.status = 416;
            r.headers = {{"Content-Range", "bytes */0"}};
            return r;
        }
    } else {
        // This check also keeps the sums below from overflowing, as start is then less than the
        // file's size.
        if (range->start >= size) {
            close(fd);
            Response r;
            r.status = 416;
            r.headers = {{"Content-Range", "bytes */" + std::to_string(size)}};
            return r;
        }
        start = range->start;
        // Both bounds are inclusive, hence the -1. In a file of 10000000 bytes, start 5000000 ends
        // at 9194303 by the chunk limit, and start 9000000 ends at 9999999 by the file's size.
        end = std::min(start + (kChunk - 1), size - 1);
        // The asked end can only shorten the answer, never stretch it past the chunk or the file.
        if (range->end) end = std::min(end, *range->end);
    }
    std::uint64_t length = end < start ? 0 : end - start + 1;
    Response r;
    if (stream) {
        // The last byte of the range must be there now; the rest goes out by sendfile.
        std::string probe;
        // Tested while a 500 can still be sent; once the head is out, a failed read can only break
        // the connection.
        if (length > 0 && !read_exact(fd, end, probe, 1)) {
            close(fd);
            return simple_response(500, "text/plain", "read error");
        }
        // From here the FileBody owns fd, so this branch must not close it.
        r.file = std::make_shared<FileBody>(fd, start, length);
    } else {
        if (!read_exact(fd, start, r.body, length)) {
            close(fd);
            return simple_response(500, "text/plain", "read error");
        }
        close(fd);
    }
    // 206 goes out even when no range was asked for, with Content-Range telling which part this is
    // and how large the whole file is.
    r.status = 206;
    r.headers = {
        {"Content-Type", mime_for_path(path)},
        {"Accept-Ranges", "bytes"},
        {"Content-Range",
         "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size)},
        {"Content-Length", std::to_string(length)},
        {"Cache-Control", "no-store"},
    };
    return r;
}

Response serve_player_request(const ServerContext& ctx, const Request& req) {
    std::string path = req.path.empty() ? "/" : req.path;
    if (path == "/info") {
        json body = json::object();
        // A missing or unknown token is no error here: the answer stays 200 with an empty object.
        if (auto t = query_value(req.query, "t"))
            if (auto media = ctx.lookup(*t)) body["name"] = media->name;
        return simple_response(200, "application/json", to_json_text(body));
    }
    if (path == "/blank")
        return simple_response(200, "text/html; charset=utf-8", std::string(kBlankBody));
    if (path == "/app.css" || path == "/media.js" || path == "/media.html") {
        // The path keeps its leading slash, so "/media.js" asks for "vl/media.js". Only the three
        // names above get here, so a request can't name other assets.
        auto data = ctx.asset("vl" + path);
        if (!data) return not_found();
        return simple_response(200, mime_for_path(path), std::move(*data));
    }
    if (path == "/proxy") {
        auto t = query_value(req.query, "t");
        std::optional<PlayerMedia> media;
        if (t) media = ctx.lookup(*t);
        // A missing token and an unknown one get the same 404.
        if (!media) return not_found();
        auto range = parse_range(req.range);
        // Refers into `media`, which outlives both calls below.
        const std::string& src = media->source;
        if (src.rfind("http://", 0) == 0 || src.rfind("https://", 0) == 0)
            return ctx.proxy(src, range);
        return serve_file_range(src, range, ctx.stream_files);
    }
    return not_found();
}

}  // namespace player
