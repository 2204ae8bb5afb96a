#pragma once
// Remote media by ranges: one request per range, at most one chunk of body held in memory.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "media_server.h"

namespace player {

struct ProxyOptions {
    std::chrono::milliseconds timeout{30000};   // the whole exchange, body included
    const std::atomic<bool>* cancel = nullptr;  // set: give up at once (the server stops)
};

Response proxy_remote_range(const std::string& address, const std::optional<ByteRange>& range,
                            const ProxyOptions& options = {});

}  // namespace player
