#pragma once
// The server side of the WebSocket wire protocol, as far as a channel link needs it: the
// opening handshake's checks and answer, unmasked frames out, masked frames in.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw::ws {

enum Opcode : unsigned char { kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// A request head (request line and headers, without the blank line) checked against the
// listener's own port and the one origin allowed to connect. status is 0 when it is a
// well-formed opening handshake from that origin to that host; `path` is its target.
struct Opening {
    int status = 400;
    std::string path;
    std::string accept;  // the Sec-WebSocket-Accept value to answer with
};
Opening check_opening(std::string_view head, std::uint16_t port, std::string_view origin);

std::string accept_key(std::string_view client_key);
std::string switching_response(const std::string& accept);
std::string refusal(int status);

// The head of a server frame (FIN set, no mask) carrying `n` bytes.
std::string frame_head(Opcode op, std::size_t n);

struct ClientFrame {
    unsigned char opcode = 0;
    std::string payload;   // unmasked
    std::size_t size = 0;  // bytes of the buffer it took
};
// The first whole frame of `buf`; nullopt while it is incomplete. A frame that is not masked
// or is longer than `max_payload` sets `bad`.
std::optional<ClientFrame> next_client_frame(std::string_view buf, std::size_t max_payload,
                                             bool& bad);

}  // namespace fw::ws
