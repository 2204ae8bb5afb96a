/*
 * Fetches one range of a remote address with libcurl and turns the outcome into a Response. The
 * callbacks run inside curl_easy_perform on the calling thread and share one Transfer, which lives
 * on that call's stack. Once the transfer ends, its status, a few headers and its body are copied
 * out; an exchange that brought no status becomes a 502.
 */
#include "remote_proxy.h"

#include <curl/curl.h>

#include <vector>

namespace player {

namespace {

struct Transfer {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    std::string body;
    bool over_limit = false;
    const std::atomic<bool>* cancel = nullptr;
};

// Folds only ASCII letters, whatever the locale, so that names compare equal to the lower-case
// literals used when the answer is built.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// libcurl calls this once per header line, and the data has no terminating zero. Returning
// anything but the full size would abort the transfer, so skipped lines also report size * n.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    // A new status line starts another response (an interim 1xx): forget what came before.
    if (line.rfind("HTTP/", 0) == 0) {
        t->headers.clear();
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return size * n;
    std::string value = line.substr(colon + 1);
    std::size_t b = value.find_first_not_of(" \t");
    value = b == std::string::npos ? std::string() : value.substr(b);
    t->headers.emplace_back(lower(line.substr(0, colon)), value);
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // An upstream that ignores the range could send a whole film: keep one chunk, then stop.
    if (t->body.size() + len > kChunk) {
        // The body never exceeds kChunk, so this subtraction cannot wrap. With 10 bytes of room
        // and 16 arriving, 10 are kept.
        t->body.append(data, kChunk - t->body.size());
        t->over_limit = true;
        // A short count makes libcurl stop with a write error; over_limit tells that deliberate
        // stop from a real failure.
        return 0;
    }
    t->body.append(data, len);
    return len;
}

// A non-zero return makes libcurl abandon the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    return t->cancel && t->cancel->load() ? 1 : 0;
}

Response bad_gateway(std::string message) {
    return simple_response(502, "text/plain", std::move(message));
}

}  // namespace

Response proxy_remote_range(const std::string& address, const std::optional<ByteRange>& range,
                            const ProxyOptions& options) {
    std::uint64_t start = range ? range->start : 0;
    // Range ends are inclusive, hence the - 1: start 0 asks for bytes 0 to kChunk - 1, exactly one
    // chunk. A nearer end given by the caller wins.
    std::uint64_t end = start + (kChunk - 1);
    if (range && range->end) end = std::min(end, *range->end);

    CURL* curl = curl_easy_init();
    if (!curl) return bad_gateway("could not create the HTTP client");
    Transfer t;
    t.cancel = options.cancel;
    char err[CURL_ERROR_SIZE] = {0};
    std::string range_header = "Range: bytes=" + std::to_string(start) + "-" + std::to_string(end);
    curl_slist* headers = curl_slist_append(nullptr, range_header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    // Progress calls are off by default; without this line on_progress would never run and cancel
    // would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.status);
    // libcurl does not copy the list, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    if (t.status == 0) {
        std::string msg = err[0] ? err : curl_easy_strerror(rc);
        return bad_gateway(msg);
    }
    // The answer came; a body cut short (time limit, broken connection) is dropped whole.
    if (rc != CURLE_OK && !t.over_limit) t.body.clear();

    Response r;
    r.status = int(t.status);
    r.headers = {{"Cache-Control", "no-store"}, {"Accept-Ranges", "bytes"}};
    for (const char* name : {"content-type", "content-range", "content-length"}) {
        for (const auto& [k, v] : t.headers) {
            if (k != name) continue;
            // The length sent is the length of the body held, whatever upstream announced.
            r.headers.emplace_back(name, k == "content-length" ? std::to_string(t.body.size()) : v);
            break;
        }
    }
    // Moved last, since the content-length above is taken from t.body.
    r.body = std::move(t.body);
    return r;
}

}  // namespace player
