#pragma once
// A blocking HTTP client, small enough to fake.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "result.h"

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{30000};  // the whole exchange, body included
};

struct HttpResponse {
    std::uint16_t status = 0;
    std::string content_type;  // as sent, may be empty
    std::string body;          // raw bytes; empty when the body could not be read
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // An error only when no response arrived (bad URL, name, connection, TLS, time limit).
    virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// libcurl; HTTP and HTTPS only, no redirects followed.
std::unique_ptr<HttpClient> make_curl_http_client();

// The body as text in the charset its Content-Type names (UTF-8 when none or unknown); invalid
// bytes become U+FFFD.
std::string decode_body_text(const std::string& content_type, const std::string& body);
