/*
 * Implements HttpClient on libcurl and turns response bytes into UTF-8 text. Each send uses a
 * fresh easy handle, so calls share no connection or state, and both handle and header list are
 * freed before the outcome is judged. decode_body_text is separate: it reads the charset from the
 * content type and converts with iconv, falling back to a lossy UTF-8 reading.
 */
#include <curl/curl.h>
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "http_client.h"
#include "zorvan_ai/text.h"

namespace {

size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Header values with line breaks or other control bytes would split the request.
bool valid_header_value(const std::string& v) {
    // The unsigned type matters: as signed char, bytes from 0x80 up would be negative and fail the
    // < 0x20 test, refusing UTF-8 values.
    for (unsigned char c : v)
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    return true;
}

class CurlHttpClient : public HttpClient {
  public:
    CurlHttpClient() {
        // Clients may be made on several threads, while libcurl's global setup should run once,
        // before any handle exists.
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }

    Result<HttpResponse> send(const HttpRequest& req) override {
        // Checked before anything is allocated, so this early return has nothing to free.
        for (const auto& [name, value] : req.headers)
            if (!valid_header_value(value)) return Err("invalid value for header " + name);
        CURL* curl = curl_easy_init();
        if (!curl) return Err("curl_easy_init failed");
        char errbuf[CURL_ERROR_SIZE] = {};
        HttpResponse res;
        curl_slist* headers = nullptr;
        // curl_slist_append copies the string, so the temporary may die at once.
        for (const auto& [name, value] : req.headers)
            headers = curl_slist_append(headers, (name + ": " + value).c_str());

        curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
        if (req.method != "GET" && req.method != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
        if (req.method == "POST") {
            // libcurl keeps only this pointer, so req.body must stay unchanged until the transfer
            // ends. The explicit size lets the body contain zero bytes.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(req.body.size()));
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &res.body);

        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        // The string belongs to the handle and must be copied before the cleanup below.
        if (type) res.content_type = type;
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);

        if (rc != CURLE_OK) {
            // A status line came but the body broke off: a response with an unreadable body.
            if (status > 0) {
                res.status = static_cast<std::uint16_t>(status);
                res.body.clear();
                return res;
            }
            std::string text = curl_easy_strerror(rc);
            if (errbuf[0]) text += std::string(" (") + errbuf + ")";
            return Err(text);
        }
        res.status = static_cast<std::uint16_t>(status);
        return res;
    }
};

// The search runs on a lower-case copy of equal length, so the position also fits the original.
// From text/plain; Charset="ISO-8859-1"; x=1 the cut at the semicolon and the removal of the
// quotes leave ISO-8859-1. No charset gives an empty string.
std::string charset_of(const std::string& content_type) {
    std::string lower;
    for (char c : content_type)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto pos = lower.find("charset=");
    if (pos == std::string::npos) return "";
    std::string v = content_type.substr(pos + 8);
    auto end = v.find(';');
    if (end != std::string::npos) v.erase(end);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client() {
    return std::make_unique<CurlHttpClient>();
}

std::string decode_body_text(const std::string& content_type, const std::string& body) {
    std::string charset = charset_of(content_type);
    std::string lower;
    for (char c : charset) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.empty() || lower == "utf-8" || lower == "utf8") return zai::lossy_utf8(body);
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return zai::lossy_utf8(body);
    // Four output bytes per input byte plus 16 spare: a 10-byte body gets 56.
    std::string out(body.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(body.data());
    size_t in_left = body.size();
    char* dst = out.data();
    size_t out_left = out.size();
    while (in_left > 0) {
        // iconv advances both pointers and both counts itself, so after a failure they stand at
        // the offending byte, with everything before it already converted.
        if (iconv(cd, &in, &in_left, &dst, &out_left) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) break;
        // An undecodable byte: mark it and go on.
        if (out_left < 3) break;
        memcpy(dst, "\xEF\xBF\xBD", 3);
        dst += 3, out_left -= 3;
        // Skipping one byte guarantees progress; a character cut off at the end gets one mark per
        // leftover byte.
        ++in, --in_left;
    }
    iconv_close(cd);
    // Trims the unused tail: with 56 bytes of room and 46 left, 10 remain.
    out.resize(out.size() - out_left);
    return zai::lossy_utf8(out);
}
