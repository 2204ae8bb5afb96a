// The player origin's server: routes, ranges of a local file, the remote proxy and the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "../fakes/raw_http_server.h"
#include "http_server.h"
#include "loopback_client.h"
#include "media_server.h"
#include "player_commands.h"
#include "player_state.h"
#include "remote_proxy.h"
#include "temp_dir.h"

using namespace player;

namespace {

// A little more than two chunks of 4194304 bytes, so ranges can fill a chunk or be cut short by
// the end of the file. The expected headers spell the size out and have to change along with it.
constexpr std::uint64_t kFileSize = 10000000;

// The pattern repeats after 251 bytes, which does not divide a power of two, so data read from one
// block or chunk too far shows up as a wrong byte: offset 0 gives 0, offset 4194304 gives 94.
char byte_at(std::uint64_t i) {
    return char(i % 251);
}

// Drives serve_player_request directly, with no socket. The lookup, the page assets and the remote
// proxy are callbacks the test controls, while local media is read from a real temporary file.
class PlayerServer : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = (dir_ / "talk.mp4").string();
        std::ofstream out(file_, std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::uint64_t at = 0; at < kFileSize; at += block.size()) {
            // The last block is shorter: after nine full ones, 562816 bytes are left.
            std::size_t n = std::size_t(std::min<std::uint64_t>(block.size(), kFileSize - at));
            for (std::size_t i = 0; i < n; ++i) block[i] = byte_at(at + i);
            out.write(block.data(), std::streamsize(n));
        }
        // Reads media_ at the time of the request, so a test can add entries after SetUp.
        ctx_.lookup = [this](std::string_view t) -> std::optional<PlayerMedia> {
            for (auto& [token, media] : media_)
                if (token == t) return media;
            return std::nullopt;
        };
        // Assets are asked for under "vl/", so a request for /app.css arrives here as
        // "vl/app.css".
        ctx_.asset = [](std::string_view path) -> std::optional<std::string> {
            if (path == "vl/media.html") return std::string("<!doctype html>media");
            if (path == "vl/app.css") return std::string("body{}");
            return std::nullopt;
        };
        ctx_.proxy = [this](const std::string& a, const std::optional<ByteRange>& r) {
            proxied_.push_back({a, r});
            // No other route under test answers 299, so this status proves that the request came
            // through here.
            return simple_response(299, "text/plain", "proxied");
        };
        // Besides the good file there are a token with a space, whose file is missing, a directory
        // in place of a file, and a remote address.
        media_ = {{"tok", {file_, "talk.mp4"}},
                  {"a b", {"/no/such/file.mp3", "gone.mp3"}},
                  {"dir", {dir_.path().string(), "folder"}},
                  {"web", {"https://media.example/x.mp3", "x.mp3"}}};
    }

    // Splits the target at the first "?", leaving both halves undecoded as they would come off the
    // wire. With no "?" the path is the whole target and the query stays unset.
    Response get(std::string target, std::optional<std::string> range = std::nullopt) {
        Request r;
        auto q = target.find('?');
        r.path = target.substr(0, q);
        if (q != std::string::npos) r.query = target.substr(q + 1);
        r.range = std::move(range);
        return serve_player_request(ctx_, r);
    }

    TempDir dir_;
    std::string file_;
    ServerContext ctx_;
    std::vector<std::pair<std::string, PlayerMedia>> media_;
    std::vector<std::pair<std::string, std::optional<ByteRange>>> proxied_;
};

// An answer holds at most 4194304 bytes. From 4194304 on, the last byte is therefore 4194304 +
// 4194303 = 8388607, and a range starting at 10 ends at 4194313. An end beyond the file is pulled
// back to 9999999.
TEST_F(PlayerServer, RangesOfALocalFile) {
    struct Case {
        const char* range;  // nullptr: no header
        std::uint64_t start, end;
    } cases[] = {
        {nullptr, 0, 4194303},
        {"bytes=4194304-", 4194304, 8388607},
        {"bytes=9999990-", 9999990, 9999999},
        {"bytes=0-99", 0, 99},
        {"  bytes= 5 - 9 ", 5, 9},
        {"bytes=+5-+9", 5, 9},
        {"bytes=0-99999999999", 0, 4194303},
        {"bytes=9000000-9999999999", 9000000, 9999999},
        // Not a range this server knows: the first chunk.
        {"bytes=-500", 0, 4194303},
        {"items=0-10", 0, 4194303},
        {"Bytes=5-9", 0, 4194303},
        {"bytes=5-9\xC3\xA9", 0, 4194303},
        {"bytes=x-9", 0, 4194303},
        // Several ranges: the first start, open-ended.
        {"bytes=10-20,30-40", 10, 4194313},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "(none)");
        Response r =
            get("/proxy?t=tok", c.range ? std::optional<std::string>(c.range) : std::nullopt);
        // 206 is expected even without a Range header, since the answer is still just a part of
        // the file.
        ASSERT_EQ(r.status, 206);
        std::uint64_t len = c.end - c.start + 1;
        std::vector<std::pair<std::string, std::string>> want = {
            {"Content-Type", "video/mp4"},
            {"Accept-Ranges", "bytes"},
            {"Content-Range",
             "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/10000000"},
            {"Content-Length", std::to_string(len)},
            {"Cache-Control", "no-store"},
        };
        // Compares the whole list, so an extra header or a different order fails too.
        EXPECT_EQ(r.headers, want);
        ASSERT_EQ(r.body.size(), len);
        // Together with the size, the two outer bytes reveal a slice that is off by one, without
        // comparing up to 4 MiB per case.
        EXPECT_EQ(r.body.front(), byte_at(c.start));
        EXPECT_EQ(r.body.back(), byte_at(c.end));
    }
}

TEST_F(PlayerServer, EmptyAndUnsatisfiableRanges) {
    // The last valid offset is 9999999, so a start equal to the size is already out of range. The
    // answer carries the size and no other header.
    Response past = get("/proxy?t=tok", "bytes=10000000-");
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.headers, (decltype(past.headers){{"Content-Range", "bytes */10000000"}}));
    EXPECT_TRUE(past.body.empty());

    // The start lies inside the file, so this is not a 416. The length comes out as 0 instead of
    // wrapping round below zero, and Content-Range repeats the numbers asked for.
    Response backwards = get("/proxy?t=tok", "bytes=100-50");
    EXPECT_EQ(backwards.status, 206);
    EXPECT_EQ(*backwards.header("Content-Range"), "bytes 100-50/10000000");
    EXPECT_EQ(*backwards.header("Content-Length"), "0");
    EXPECT_TRUE(backwards.body.empty());

    // The unnamed stream is closed at the end of this statement, leaving a file of zero bytes.
    std::ofstream((dir_ / "empty.mp3").string());
    media_.push_back({"empty", {(dir_ / "empty.mp3").string(), "empty.mp3"}});
    // With no bytes at all, even offset 0 is past the end, so a request without a range gets 416
    // as well.
    EXPECT_EQ(get("/proxy?t=empty").status, 416);
    EXPECT_EQ(get("/proxy?t=empty", "bytes=0-").status, 416);
}

// Paths are compared exactly and without decoding, so "/%62lank" is not "/blank". Query values are
// decoded: "a+b" and "a%20b" both find the token "a b". /info just needs the entry and names
// gone.mp3 although the file is missing, whereas /proxy has to open it and answers 404.
TEST_F(PlayerServer, Routes) {
    struct Case {
        const char* target;
        int status;
        const char* type;
        const char* body;
    } cases[] = {
        {"/info?t=tok", 200, "application/json", R"({"name":"talk.mp4"})"},
        {"/info?t=a+b", 200, "application/json", R"({"name":"gone.mp3"})"},
        {"/info?x=1&t=a%20b", 200, "application/json", R"({"name":"gone.mp3"})"},
        {"/info?t=old", 200, "application/json", "{}"},
        {"/info", 200, "application/json", "{}"},
        {"/blank", 200, "text/html; charset=utf-8",
         "<!doctype html><meta charset=utf-8><title></title><body style='background:#fff'></body>"},
        {"/media.html?t=whatever", 200, "text/html; charset=utf-8", "<!doctype html>media"},
        {"/app.css", 200, "text/css; charset=utf-8", "body{}"},
        {"/media.js", 404, "text/plain", "not found"},
        {"/", 404, "text/plain", "not found"},
        {"", 404, "text/plain", "not found"},
        {"/MEDIA.HTML", 404, "text/plain", "not found"},
        {"/info/", 404, "text/plain", "not found"},
        {"/proxy/?t=tok", 404, "text/plain", "not found"},
        {"/%62lank", 404, "text/plain", "not found"},
        {"/proxy", 404, "text/plain", "not found"},
        {"/proxy?t=old", 404, "text/plain", "not found"},
        {"/proxy?t=a+b", 404, "text/plain", "not found"},  // the file is missing
        {"/proxy?t=dir", 404, "text/plain", "not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Response r = get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.headers,
                  (decltype(r.headers){{"Content-Type", c.type}, {"Cache-Control", "no-store"}}));
        EXPECT_EQ(r.body, c.body);
    }
    // The wire test below expects this number in its Content-Length line, so a change to the blank
    // page touches both.
    EXPECT_EQ(get("/blank").body.size(), 87u);
}

TEST_F(PlayerServer, RemoteSourcesGoToTheProxyWithTheRange) {
    EXPECT_EQ(get("/proxy?t=web", "bytes=100-").status, 299);
    EXPECT_EQ(get("/proxy?t=web").status, 299);
    ASSERT_EQ(proxied_.size(), 2u);
    EXPECT_EQ(proxied_[0].first, "https://media.example/x.mp3");
    ASSERT_TRUE(proxied_[0].second);
    EXPECT_EQ(proxied_[0].second->start, 100u);
    // The open end is handed over as it is; proxy_remote_range works out the last byte itself.
    EXPECT_FALSE(proxied_[0].second->end);
    EXPECT_FALSE(proxied_[1].second);
}

// The text after the last dot decides, in any letter case, so "a.mp3.part" is not audio. A name
// without a dot is taken as a whole, which is why "mp3" matches and "noext" does not.
TEST(PlayerMime, ByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/media.js", "text/javascript; charset=utf-8"},
        {"a.CSS", "text/css; charset=utf-8"},
        {"x.html", "text/html; charset=utf-8"},
        {"a.mp3", "audio/mpeg"},
        {"a.m4a", "audio/mp4"},
        {"a.aac", "audio/mp4"},
        {"a.wav", "audio/wav"},
        {"a.ogg", "audio/ogg"},
        {"a.oga", "audio/ogg"},
        {"a.opus", "audio/ogg"},
        {"a.flac", "audio/flac"},
        {"a.mp4", "video/mp4"},
        {"a.m4v", "video/mp4"},
        {"C:\\v\\A.MOV", "video/mp4"},
        {"a.webm", "video/webm"},
        {"a.mkv", "video/x-matroska"},
        {"mp3", "audio/mpeg"},
        {"a.txt", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"a.mp3.part", "application/octet-stream"},
    };
    for (auto [path, mime] : cases) EXPECT_EQ(mime_for_path(path), mime) << path;
}

// Proxy against a loopback upstream.
std::string request_range(const std::string& raw) {
    // Header names may come in any case, so the search runs on a lower-case copy. It has the same
    // length as raw, so positions found in it are valid there too.
    std::string lower;
    for (char c : raw) lower += char(tolower(c));
    auto at = lower.find("\r\nrange: ");
    if (at == std::string::npos) return "";
    // Starts after the line break that opens the match, otherwise that same break would be found
    // again. The value itself begins 9 characters in, past "\r\nrange: ".
    auto end = raw.find("\r\n", at + 2);
    return raw.substr(at + 9, end - at - 9);
}

TEST(PlayerProxy, PassesStatusAndHeadersThrough) {
    RawHttpServer up([](const std::string&) {
        return std::string(
            "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/mpeg\r\n"
            "X-Other: no\r\nContent-Range: bytes 100-109/5000\r\n"
            "Content-Length: 10\r\nConnection: close\r\n\r\n0123456789");
    });
    // The proxy's own two headers come first, then the upstream's type, range and length under
    // lower-case names. X-Other and Connection are not passed on.
    Response r = proxy_remote_range(up.url("/a.mp3"), ByteRange{100, 109});
    EXPECT_EQ(r.status, 206);
    std::vector<std::pair<std::string, std::string>> want = {
        {"Cache-Control", "no-store"},  {"Accept-Ranges", "bytes"},
        {"content-type", "audio/mpeg"}, {"content-range", "bytes 100-109/5000"},
        {"content-length", "10"},
    };
    EXPECT_EQ(r.headers, want);
    EXPECT_EQ(r.body, "0123456789");

    // These two calls are made for what they send upstream. No range asks for the first chunk, and
    // an open end is closed one chunk on: 5000000 + 4194303 = 9194303.
    proxy_remote_range(up.url("/a.mp3"), std::nullopt);
    proxy_remote_range(up.url("/a.mp3"), ByteRange{5000000, std::nullopt});
    auto reqs = up.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(request_range(reqs[0]), "bytes=100-109");
    EXPECT_EQ(request_range(reqs[1]), "bytes=0-4194303");
    EXPECT_EQ(request_range(reqs[2]), "bytes=5000000-9194303");
}

TEST(PlayerProxy, AnUpstreamThatIgnoresTheRangeIsReadOneChunkAtMost) {
    // 6 MiB, more than one chunk, so reading has to stop before the upstream is done.
    const std::size_t whole = 6u << 20;
    RawHttpServer up([whole](const std::string&) {
        return "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
               std::to_string(whole) + "\r\nConnection: close\r\n\r\n" + std::string(whole, 'v');
    });
    Response r = proxy_remote_range(up.url("/film.mp4"), ByteRange{0, 99});
    EXPECT_EQ(r.status, 200);
    // The 100 bytes asked for do not limit the body; the chunk does. The upstream's 200 is kept,
    // so the reader can tell that the range was not honoured.
    EXPECT_EQ(r.body.size(), kChunk);
    // The length sent frames the body sent.
    EXPECT_EQ(*r.header("content-length"), std::to_string(kChunk));
}

TEST(PlayerProxy, FailuresBeforeAndAfterTheAnswer) {
    // Nothing listens on this port, so the failure comes before any status from upstream. The
    // proxy then answers with a 502 of its own that has the reason as text.
    Response refused = proxy_remote_range(
        "http://127.0.0.1:" + std::to_string(RawHttpServer::closed_port()) + "/a.mp3",
        std::nullopt);
    EXPECT_EQ(refused.status, 502);
    EXPECT_EQ(*refused.header("Content-Type"), "text/plain");
    EXPECT_FALSE(refused.body.empty());

    RawHttpServer stall([](const std::string&) { return std::string(); });
    auto t0 = std::chrono::steady_clock::now();
    ProxyOptions quick;
    quick.timeout = std::chrono::milliseconds(300);
    Response timed_out = proxy_remote_range(stall.url("/a.mp3"), std::nullopt, quick);
    // Far above the 300 ms set in the options, to leave room for a slow machine, yet low enough to
    // show that the call gave up.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(timed_out.status, 502);
    // The first letter is left out so that "Timed out" and "timed out" both match.
    EXPECT_NE(timed_out.body.find("imed out"), std::string::npos) << timed_out.body;

    RawHttpServer short_body([](const std::string&) {
        return std::string(
            "HTTP/1.1 206 Partial Content\r\nContent-Type: audio/mpeg\r\n"
            "Content-Length: 1000\r\nConnection: close\r\n\r\nonly this");
    });
    // The upstream promises 1000 bytes and closes after a few. Its status has already been taken
    // over, so the answer stays 206, but the partial bytes are dropped and the length is set to 0
    // to match.
    Response cut = proxy_remote_range(short_body.url("/a.mp3"), std::nullopt);
    EXPECT_EQ(cut.status, 206);
    EXPECT_TRUE(cut.body.empty());
    EXPECT_EQ(*cut.header("content-length"), "0");

    // An address that cannot be parsed ends as a 502 as well, not as an exception.
    EXPECT_EQ(proxy_remote_range("https://", std::nullopt).status, 502);
}

// The wire: a raw client on the loopback server.
std::string roundtrip(std::uint16_t port, const std::string& request) {
    int fd = connect_loopback(port);
    // No connection reads as an empty answer, which the test of a stopped server relies on.
    if (fd < 0) return "";
    // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would end
    // the test process.
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[65536];
    // Reads until the server closes its side. A request that should be answered must therefore
    // send "Connection: close", or the loop goes on waiting.
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, std::size_t(n));
    close(fd);
    return out;
}

TEST(PlayerHttp, RefusesEveryOtherHost) {
    HttpServer server([](const HttpRequest& r) { return serve_player_http(r, nullptr); });
    auto port = server.start();
    ASSERT_TRUE(port);
    // The mixed case is deliberate: the host name is matched without regard to case.
    std::string ok = roundtrip(
        *port, "GET /blank HTTP/1.1\r\nHost: VLPlayer.localhost\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(
        ok.rfind(
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
            "Cache-Control: no-store\r\nContent-Length: 87\r\nConnection: close\r\n\r\n<!doctype",
            0),
        0u)
        << ok;
    // The name has to match as a whole. The loopback address itself, the right name with a port,
    // another name and no Host line at all each get 403.
    for (const char* host :
         {"Host: 127.0.0.1\r\n", "Host: vlplayer.localhost:80\r\n", "Host: evil.example\r\n", ""}) {
        std::string r = roundtrip(
            *port, std::string("GET /blank HTTP/1.1\r\n") + host + "Connection: close\r\n\r\n");
        EXPECT_EQ(r.rfind("HTTP/1.1 403 ", 0), 0u) << host << r;
    }
}

TEST(PlayerHttp, KeepsTheConnectionForTheNextRequest) {
    HttpServer server([](const HttpRequest& r) {
        return simple_response(200, "text/plain",
                               r.target + "|" + (r.header("range") ? *r.header("range") : ""));
    });
    auto port = server.start();
    ASSERT_TRUE(port);
    // Both requests go out in one send. The first does not ask to close, so the server has to
    // answer it, find the second one in what it has already received, and close after that.
    std::string r = roundtrip(*port,
                              "GET /a HTTP/1.1\r\nHost: x\r\nRange: bytes=1-\r\n\r\n"
                              "GET /b?t=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    // "/a|bytes=1-" is 11 bytes long, and the next status line must follow right behind it with
    // nothing in between.
    EXPECT_NE(r.find("Content-Length: 11\r\n\r\n/a|bytes=1-HTTP/1.1 200"), std::string::npos) << r;
    EXPECT_NE(r.find("Connection: close\r\n\r\n/b?t=1|"), std::string::npos) << r;
    // The read ends without a "Connection: close" from the client, so the server also hangs up
    // after a 400.
    EXPECT_EQ(roundtrip(*port, "nonsense\r\n\r\n").rfind("HTTP/1.1 400 ", 0), 0u);
    server.stop();
    // Once stop() has returned, a new client gets no bytes.
    EXPECT_EQ(roundtrip(*port, "GET / HTTP/1.1\r\n\r\n"), "");
}

TEST(PlayerHttp, WhatTheWireCannotCarryBecomesAnEmpty200) {
    // A status line has room for three digits, so 1000 cannot be written. In the next response,
    // the line break inside the value would start a header line of its own.
    Response bad_status = simple_response(1000, "text/plain", "x");
    Response bad_header = simple_response(200, "text/plain\r\nX-Injected: 1", "x");
    for (const Response& r : {bad_status, bad_header}) {
        Response out = assemble_or_empty(r);
        EXPECT_EQ(out.status, 200);
        EXPECT_TRUE(out.headers.empty());
        EXPECT_TRUE(out.body.empty());
    }
    // A default Response has status 200 and no body. With true as the second argument the head has
    // no Connection line, unlike the closing answers above.
    EXPECT_EQ(response_head(Response{}, true), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace

TEST_F(PlayerServer, TheServerSendsLocalRangesStraightFromTheFile) {
    // serve_player_http finds media through the shared player_state(), not through ctx_, so the
    // file is registered there. The fixture supplies just the file.
    std::string token = player_state().add_media({file_, "talk.mp4"});
    HttpServer server([](const HttpRequest& r) { return serve_player_http(r, nullptr); });
    auto port = server.start();
    ASSERT_TRUE(port);
    std::string r = roundtrip(*port, "GET /proxy?t=" + token +
                                         " HTTP/1.1\r\nHost: vlplayer.localhost\r\nRange: "
                                         "bytes=9999000-\r\nConnection: close\r\n\r\n");
    auto end = r.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(r.find("Content-Range: bytes 9999000-9999999/10000000\r\n"), std::string::npos)
        << r.substr(0, end);
    // Skips the four characters of the blank line that ends the head.
    std::string body = r.substr(end + 4);
    ASSERT_EQ(body.size(), 1000u);
    // Offsets 9999000 to 9999999 make 1000 bytes, few enough to compare one by one.
    for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(body[i], byte_at(9999000 + i)) << i;
    // Takes the token out of the shared state again, since the file goes away with the fixture.
    player_state().window_destroyed();
}
