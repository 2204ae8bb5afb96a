#pragma once
// Answers the requests of the player origin: the media page's assets, the media's name, its
// bytes by ranges (a local file, or proxied from a remote address) and a blank page.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "player_rules.h"

namespace player {

// One response carries at most this much media.
inline constexpr std::uint64_t kChunk = 4194304;

// A body sent straight from an open file (the page cache) instead of from memory.
struct FileBody {
    int fd = -1;
    std::uint64_t offset = 0, length = 0;
    FileBody(int f, std::uint64_t o, std::uint64_t l) : fd(f), offset(o), length(l) {}
    ~FileBody();
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;
};

struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::shared_ptr<FileBody> file;  // set: the body comes from here, `body` stays empty
    const std::string* header(std::string_view name) const;
};

struct ByteRange {
    std::uint64_t start = 0;
    std::optional<std::uint64_t> end;
};

struct Request {
    std::string path;  // as received, not decoded
    std::string query;
    std::optional<std::string> range;  // the Range header
};

// Where the server finds what it serves; tests replace each part.
struct ServerContext {
    std::function<std::optional<PlayerMedia>(std::string_view token)> lookup;
    std::function<std::optional<std::string>(std::string_view asset)> asset;  // "vl/media.js"
    std::function<Response(const std::string& address, const std::optional<ByteRange>&)> proxy;
    bool stream_files = false;  // local ranges as FileBody (the server), else read whole
};

std::string mime_for_path(std::string_view path);
std::optional<ByteRange> parse_range(const std::optional<std::string>& header);
// The form-decoded value of `key` in a query.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

Response simple_response(int status, std::string content_type, std::string body);
// `stream`: the range is checked readable and left in the file for the server to send.
Response serve_file_range(const std::string& path, const std::optional<ByteRange>& range,
                          bool stream = false);
Response serve_player_request(const ServerContext& ctx, const Request& req);

}  // namespace player
