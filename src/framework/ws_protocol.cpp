#include "ws_protocol.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <vector>

namespace fw::ws {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// A comma-separated header value holds `token` (case-insensitive).
bool has_token(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        std::size_t c = value.find(',');
        if (iequals(trim(value.substr(0, c)), token)) return true;
        if (c == std::string_view::npos) break;
        value.remove_prefix(c + 1);
    }
    return false;
}

}  // namespace

Opening check_opening(std::string_view head, std::uint16_t port, std::string_view origin) {
    Opening out;
    std::size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    if (line.substr(0, 4) != "GET ") return out;
    line.remove_prefix(4);
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos || line.substr(sp + 1) != "HTTP/1.1") return out;
    out.path = std::string(line.substr(0, sp));

    // Each header once: a repeated one could say two different things.
    std::optional<std::string_view> host, org, upgrade, connection, version, key;
    std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
    while (!rest.empty()) {
        std::size_t e = rest.find("\r\n");
        std::string_view h = rest.substr(0, e);
        rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
        std::size_t colon = h.find(':');
        if (colon == std::string_view::npos || colon == 0) return out;
        std::string_view name = h.substr(0, colon), value = trim(h.substr(colon + 1));
        std::optional<std::string_view>* slot = nullptr;
        if (iequals(name, "Host"))
            slot = &host;
        else if (iequals(name, "Origin"))
            slot = &org;
        else if (iequals(name, "Upgrade"))
            slot = &upgrade;
        else if (iequals(name, "Connection"))
            slot = &connection;
        else if (iequals(name, "Sec-WebSocket-Version"))
            slot = &version;
        else if (iequals(name, "Sec-WebSocket-Key"))
            slot = &key;
        if (!slot) continue;
        if (*slot) return out;
        *slot = value;
    }
    if (!upgrade || !has_token(*upgrade, "websocket") || !connection ||
        !has_token(*connection, "upgrade") || !version || *version != "13" || !key)
        return out;
    QByteArray raw = QByteArray::fromBase64(QByteArray(key->data(), qsizetype(key->size())),
                                            QByteArray::AbortOnBase64DecodingErrors);
    if (raw.size() != 16 || key->size() != 24) return out;
    // Only the app's pages, and only by the address itself (no name that could be rebound).
    out.status = 403;
    if (!host || *host != "127.0.0.1:" + std::to_string(port)) return out;
    if (!org || *org != origin) return out;
    out.status = 0;
    out.accept = accept_key(*key);
    return out;
}

std::string accept_key(std::string_view client_key) {
    QByteArray in(client_key.data(), qsizetype(client_key.size()));
    in += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    return QCryptographicHash::hash(in, QCryptographicHash::Sha1).toBase64().toStdString();
}

std::string switching_response(const std::string& accept) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           accept + "\r\n\r\n";
}

std::string refusal(int status) {
    const char* reason = status == 403 ? "Forbidden" : status == 404 ? "Not Found" : "Bad Request";
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

std::string frame_head(Opcode op, std::size_t n) {
    std::string h;
    h.push_back(char(0x80 | op));
    if (n < 126) {
        h.push_back(char(n));
    } else if (n <= 0xFFFF) {
        h.push_back(char(126));
        h.push_back(char(n >> 8));
        h.push_back(char(n & 0xFF));
    } else {
        h.push_back(char(127));
        for (int s = 56; s >= 0; s -= 8) h.push_back(char((std::uint64_t(n) >> s) & 0xFF));
    }
    return h;
}

std::optional<ClientFrame> next_client_frame(std::string_view buf, std::size_t max_payload,
                                             bool& bad) {
    bad = false;
    if (buf.size() < 2) return std::nullopt;
    const auto b0 = static_cast<unsigned char>(buf[0]), b1 = static_cast<unsigned char>(buf[1]);
    if (!(b1 & 0x80)) {  // clients must mask
        bad = true;
        return std::nullopt;
    }
    std::size_t at = 2;
    std::uint64_t len = b1 & 0x7F;
    if (len >= 126) {
        const std::size_t extra = len == 126 ? 2 : 8;
        if (buf.size() < at + extra) return std::nullopt;
        len = 0;
        for (std::size_t i = 0; i < extra; ++i)
            len = (len << 8) | static_cast<unsigned char>(buf[at + i]);
        at += extra;
    }
    if (len > max_payload) {
        bad = true;
        return std::nullopt;
    }
    if (buf.size() < at + 4 + len) return std::nullopt;
    const char* mask = buf.data() + at;
    at += 4;
    ClientFrame f;
    f.opcode = b0 & 0x0F;
    f.payload.resize(std::size_t(len));
    for (std::size_t i = 0; i < len; ++i) f.payload[i] = char(buf[at + i] ^ mask[i % 4]);
    f.size = at + std::size_t(len);
    return f;
}

}  // namespace fw::ws
