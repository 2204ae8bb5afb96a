#pragma once
// Named application events with JSON payloads, to every app-origin web view and to the
// program's own listeners.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

namespace fw {

bool valid_event_name(std::string_view name);

class EventBus {
  public:
    using Listener = std::function<void(const json& payload)>;
    using Sink = std::function<void(const std::string& name, const std::string& payload_text)>;

    static EventBus& instance();

    // Sends to the pages (through the sink) and to program listeners, which run on the emitting
    // thread and must not block. Fails only on an invalid name.
    Result<void> emit_event(std::string_view name, const json& payload);
    // Program listener; returns an id for unlisten.
    int listen(std::string name, Listener fn);
    void unlisten(int id);
    // The page side of the bus; the framework installs it.
    void set_page_sink(Sink sink);

  private:
    struct Entry {
        int id;
        std::string name;
        std::shared_ptr<Listener> fn;
    };
    std::mutex mu_;
    std::vector<Entry> listeners_;
    Sink sink_;
    int next_id_ = 1;
};

}  // namespace fw
