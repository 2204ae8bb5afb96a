// Channel links: the loopback WebSocket that carries a page channel's messages. Who may open
// one (handshake checks), that an address serves once, that bytes arrive as sent, and that a
// link ends with its page or its last channel.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "channel.h"
#include "channel_link.h"
#include "loopback_client.h"
#include "ws_protocol.h"

namespace {

using fw::ChannelLinks;

// The key is the base64 form of 16 bytes, the length the opening check demands. It is fixed, so
// each accepted opening in these tests must be answered with the same accept value.
const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// Builds the request head without the blank line that ends it. Callers that talk to the server add
// the last "\r\n" themselves, and `extra` must hold whole header lines with their own line ends.
std::string opening(const std::string& path, std::uint16_t port,
                    const std::string& origin = "app://localhost", const std::string& extra = "") {
    std::string h = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                    "Sec-WebSocket-Key: " +
                    kKey + "\r\n";
    // An empty origin leaves the header out altogether, which is how a client that is not a
    // browser page is played.
    if (!origin.empty()) h += "Origin: " + origin + "\r\n";
    return h + extra;
}

// A blocking client with a read time-out, as a page (or anyone on the machine) would be.
struct Client {
    int fd = -1;
    explicit Client(std::uint16_t port) : fd(connect_loopback(port)) {
        timeval tv{3, 0};
        // Without the time-out, a server that never answers would hang the whole run. With it,
        // recv gives -1 after three seconds and the test fails on what it read.
        if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() {
        if (fd >= 0) close(fd);
    }
    void put(const std::string& s) const {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed send that the assertion
        // reports. A SIGPIPE would end the test process instead.
        ASSERT_EQ(send(fd, s.data(), s.size(), MSG_NOSIGNAL), long(s.size()));
    }
    // Reads until `n` bytes or the end; what came.
    std::string get(std::size_t n) const {
        std::string out;
        char buf[4096];
        // Never asks for more than is still missing, so bytes of the next frame stay in the
        // socket. That lets a test read a frame head and its payload with two calls.
        while (out.size() < n) {
            ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) break;
            out.append(buf, std::size_t(r));
        }
        return out;
    }
    // Reads one byte at a time because a frame may follow right behind the blank line, and a
    // larger read would swallow it. On a time-out or an early end it returns the part that came.
    std::string head() const {
        std::string out;
        char c;
        while (out.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) out += c;
        return out;
    }
    // True when the server closed: the next read ends the stream.
    bool ended() const {
        // Only an orderly end gives 0. A time-out gives -1 and a byte still unread gives 1, so a
        // test must first read all it expects.
        char c;
        return recv(fd, &c, 1, 0) == 0;
    }
    // A masked client frame, as browsers send.
    void frame(unsigned char opcode, const std::string& payload) const {
        std::string f;
        f += char(0x80 | opcode);
        // The high bit says that a mask follows, and the low seven bits hold the length. Payloads
        // must stay below 126 bytes, since 126 and 127 announce longer length fields that are not
        // written here.
        f += char(0x80 | payload.size());
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        f.append(mask, 4);
        // The mask repeats every four bytes: payload byte 5 is combined with mask[1], 0x22, again.
        for (std::size_t i = 0; i < payload.size(); ++i) f += char(payload[i] ^ mask[i % 4]);
        put(f);
    }
};

struct Offered {
    std::string url, path;
    std::uint16_t port;
};

Offered offer(std::uint64_t page, long long channel) {
    auto url = ChannelLinks::instance().offer(page, channel);
    EXPECT_TRUE(url) << (url ? "" : url.error());
    Offered o;
    o.url = *url;
    o.port = ChannelLinks::instance().port();
    o.path = o.url.substr(o.url.find('/', 5));
    return o;
}

// The link is in the table once the server has answered 101.
std::shared_ptr<fw::ChannelLink> connected(std::uint64_t page, long long channel) {
    return ChannelLinks::instance().take(page, channel);
}

// ChannelLinks is one instance for the process. A fresh page number for each test keeps links left
// by one test out of the next.
std::uint64_t next_page() {
    static std::uint64_t n = 1000;
    return ++n;
}

TEST(WsProtocol, AcceptKeyOfTheStandardsExample) {
    EXPECT_EQ(fw::ws::accept_key(kKey), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsProtocol, OpeningChecks) {
    const std::uint16_t port = 4321;
    const std::string good = opening("/abc", port);
    // Changes the first match in the good request. `from` must occur in it, because replace throws
    // when find gives npos.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string h = good;
        return h.replace(h.find(from), from.size(), to);
    };
    // Status 0 means accepted. A well-formed request with the wrong Origin or Host gets 403, while
    // a request that is malformed or of the wrong kind gets 400.
    struct Case {
        const char* what;
        std::string head;
        int status;
    } cases[] = {
        {"a page of the app origin", good, 0},
        {"another origin", opening("/abc", port, "http://evil.example"), 403},
        {"a foreign page on the loopback", opening("/abc", port, "http://127.0.0.1:8000"), 403},
        {"no origin (not a browser page)", opening("/abc", port, ""), 403},
        {"an origin that only starts like ours", opening("/abc", port, "app://localhost.evil"),
         403},
        {"a name for the host (rebinding)", with("127.0.0.1:4321", "localhost:4321"), 403},
        {"another port in Host", with("127.0.0.1:4321", "127.0.0.1:4322"), 403},
        {"two origins", opening("/abc", port, "app://localhost", "Origin: http://evil\r\n"), 400},
        {"POST", with("GET ", "POST "), 400},
        {"HTTP/1.0", with("HTTP/1.1", "HTTP/1.0"), 400},
        {"no upgrade", with("websocket", "h2c"), 400},
        {"version 8", with("Version: 13", "Version: 8"), 400},
        {"a key that is not 16 bytes", with(kKey, "AAAA"), 400},
    };
    for (const auto& c : cases) {
        // check_opening takes the head up to, but not including, the line end of its last header,
        // so two bytes are cut off.
        std::string head = c.head.substr(0, c.head.size() - 2);  // without the last CRLF
        auto o = fw::ws::check_opening(head, port, "app://localhost");
        EXPECT_EQ(o.status, c.status) << c.what;
        if (c.status == 0) {
            EXPECT_EQ(o.path, "/abc");
            EXPECT_EQ(o.accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
        }
    }
}

TEST(WsProtocol, FramesOutAndIn) {
    // 480 does not fit in seven bits, so 0x7e announces a two-byte length, 0x01e0. 70000 is more
    // than two bytes hold, so 0x7f and eight bytes follow, ending in 0x011170. The strings get
    // explicit sizes because of their zero bytes.
    EXPECT_EQ(fw::ws::frame_head(fw::ws::kBinary, 480), std::string("\x82\x7e\x01\xe0", 4));
    EXPECT_EQ(fw::ws::frame_head(fw::ws::kText, 5), std::string("\x81\x05", 2));
    EXPECT_EQ(fw::ws::frame_head(fw::ws::kBinary, 70000),
              std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10));
    bool bad = false;
    // A close frame with a masked two-byte payload: 0x88 is final plus opcode 8, 0x82 is the mask
    // bit plus length 2. Unmasked, the payload is 0x03e8, status 1000.
    std::string masked =
        std::string("\x88\x82\x01\x02\x03\x04", 6) + char(0x03 ^ 0x01) + char(0xe8 ^ 0x02);
    // Too few bytes is no error: there is no frame yet and `bad` stays false, so a reader can tell
    // "wait for more" from "give up".
    EXPECT_FALSE(fw::ws::next_client_frame(masked.substr(0, 5), 100, bad)) << "incomplete";
    EXPECT_FALSE(bad);
    auto f = fw::ws::next_client_frame(masked + "more", 100, bad);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->opcode, 8);
    EXPECT_EQ(f->payload, std::string("\x03\xe8", 2));
    // Two head bytes, four of mask and two of payload. The size tells the caller how much to drop,
    // and the trailing "more" is not counted.
    EXPECT_EQ(f->size, 8u);
    EXPECT_FALSE(fw::ws::next_client_frame(std::string("\x88\x02\x03\xe8", 4), 100, bad));
    EXPECT_TRUE(bad) << "an unmasked client frame";
    // 0xfe is the mask bit plus 126, and the next two bytes give the length 0x1000, 4096, against
    // a limit of 100. The payload need not have arrived for this answer.
    EXPECT_FALSE(fw::ws::next_client_frame(std::string("\x82\xfe\x10\x00", 4), 100, bad));
    EXPECT_TRUE(bad) << "longer than allowed";
}

TEST(ChannelLinks, RefusesWrongTokenOriginOrHostAndServesAnAddressOnce) {
    const auto page = next_page();
    Offered o = offer(page, 1);
    // One slash and 32 hex digits, two for each of 16 bytes.
    ASSERT_EQ(o.path.size(), 33u) << "a 128-bit token in hex";

    // The last three requests carry the right token. The opening after the loop still succeeds, so
    // a refused attempt must not use the address up.
    struct Case {
        const char* what;
        std::string request;
    } refused[] = {
        {"wrong token", opening("/0123456789abcdef0123456789abcdef", o.port) + "\r\n"},
        {"token of another length", opening(o.path + "0", o.port) + "\r\n"},
        {"foreign origin", opening(o.path, o.port, "http://evil.example") + "\r\n"},
        {"no origin", opening(o.path, o.port, "") + "\r\n"},
        {"bytes after the head", opening(o.path, o.port) + "\r\nxx"},
    };
    for (const auto& c : refused) {
        Client cl(o.port);
        ASSERT_GE(cl.fd, 0);
        cl.put(c.request);
        std::string h = cl.head();
        EXPECT_TRUE(h.rfind("HTTP/1.1 403", 0) == 0 || h.rfind("HTTP/1.1 400", 0) == 0)
            << c.what << ": " << h;
        // The end must come directly after the head, so a refusal with a body would fail here too.
        EXPECT_TRUE(cl.ended()) << c.what;
    }

    Client page_client(o.port);
    page_client.put(opening(o.path, o.port) + "\r\n");
    std::string h = page_client.head();
    EXPECT_EQ(h.rfind("HTTP/1.1 101", 0), 0u) << h;
    EXPECT_NE(h.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);

    // The first client is still connected at this point, and the same correct request is now
    // refused.
    Client second(o.port);
    second.put(opening(o.path, o.port) + "\r\n");
    EXPECT_EQ(second.head().rfind("HTTP/1.1 403", 0), 0u) << "one consumer per address";

    auto link = connected(page, 1);
    ASSERT_TRUE(link);
    EXPECT_FALSE(connected(page, 1)) << "taken once";
    ChannelLinks::instance().drop_page(page);
}

TEST(ChannelLinks, BytesArriveAsSentAndTheLinkEndsWithItsLastChannel) {
    const auto page = next_page();
    Offered o = offer(page, 7);
    Client cl(o.port);
    cl.put(opening(o.path, o.port) + "\r\n");
    ASSERT_EQ(cl.head().rfind("HTTP/1.1 101", 0), 0u);
    auto link = connected(page, 7);
    ASSERT_TRUE(link);
    {
        int texts = 0;
        // The sender only counts. Were the channel to fall back to text messages in place of the
        // link, `texts` would show it.
        fw::Channel ch(7, std::make_shared<fw::Channel::Sender>([&](std::string) { ++texts; }),
                       std::make_shared<fw::LinkHold>(link));
        // The test gives up its own reference, so that the channel's hold is what keeps the link
        // when the block ends.
        link.reset();
        std::string pcm;
        // 7 is odd, so i * 7 cut to a byte runs through all 256 values before it repeats. Zeros,
        // line breaks and bytes above 127 are thus all in the data.
        for (int i = 0; i < 480; ++i) pcm += char(i * 7);
        ch.send_bytes(reinterpret_cast<const unsigned char*>(pcm.data()), pcm.size());
        ch.send("{\"a\":1}");
        EXPECT_EQ(cl.get(4), std::string("\x82\x7e\x01\xe0", 4));
        EXPECT_EQ(cl.get(480), pcm);
        EXPECT_EQ(cl.get(9), std::string("\x81\x07{\"a\":1}", 9));
        EXPECT_EQ(texts, 0) << "nothing goes the other way";
    }
    // The last copy of the channel is gone: the page sees the end.
    EXPECT_TRUE(cl.ended());
}

TEST(ChannelLinks, WithoutALinkBytesGoAsTheListOfNumbers) {
    std::string got;
    fw::Channel ch(3, std::make_shared<fw::Channel::Sender>([&](std::string t) { got = t; }));
    const unsigned char b[] = {1, 0, 255, 255};
    ch.send_bytes(b, 4);
    EXPECT_EQ(got, "[1,0,255,255]");
    const auto page = next_page();
    // An offer alone makes no link: take gives null until a client has opened the address.
    offer(page, 3);  // asked, never connected
    EXPECT_FALSE(connected(page, 3));
}

TEST(ChannelLinks, APageThatGoesEndsItsLinksAndAnswersCloseAndPing) {
    const auto page = next_page();
    Offered a = offer(page, 1), b = offer(page, 2);
    Client ca(a.port), cb(b.port);
    ca.put(opening(a.path, a.port) + "\r\n");
    cb.put(opening(b.path, b.port) + "\r\n");
    ASSERT_EQ(ca.head().rfind("HTTP/1.1 101", 0), 0u);
    ASSERT_EQ(cb.head().rfind("HTTP/1.1 101", 0), 0u);

    // The pong, 0x8a, must bring back the ping's payload. A close is answered with the same
    // status, and after that the stream ends.
    cb.frame(fw::ws::kPing, "hi");
    EXPECT_EQ(cb.get(4), std::string("\x8a\x02hi", 4));
    cb.frame(fw::ws::kClose, std::string("\x03\xe8", 2));
    EXPECT_EQ(cb.get(4), std::string("\x88\x02\x03\xe8", 4));
    EXPECT_TRUE(cb.ended());
    EXPECT_FALSE(connected(page, 2)) << "a closed link is not handed to a channel";

    // Channel 1 of the same page is untouched by the close of channel 2.
    auto link = connected(page, 1);
    ASSERT_TRUE(link);
    // Dropping the page ends the connection although the test still holds the link. The object
    // stays valid, and sending on it just returns false.
    ChannelLinks::instance().drop_page(page);
    EXPECT_TRUE(ca.ended());
    EXPECT_FALSE(link->send_text("1"));
}

}  // namespace
