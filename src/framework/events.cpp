/*
 * Checks event names and passes each event first to the page sink and then to the matching
 * listeners, with one lock guarding the list and the sink.
 */
#include "events.h"

namespace fw {

bool valid_event_name(std::string_view name) {
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    // An empty name passes the loop and is refused here.
    return !name.empty();
}

EventBus& EventBus::instance() {
    static EventBus* bus = new EventBus();
    return *bus;
}

Result<void> EventBus::emit_event(std::string_view name, const json& payload) {
    if (!valid_event_name(name))
        return Err("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                   std::string(name));
    // Copied under the lock and called after it is released, so a listener may itself call listen,
    // unlisten or emit_event without deadlock. One removed meanwhile may still run for this event;
    // the shared pointer keeps it alive.
    std::vector<std::shared_ptr<Listener>> targets;
    Sink sink;
    {
        std::lock_guard lk(mu_);
        sink = sink_;
        for (auto& e : listeners_)
            if (e.name == name) targets.push_back(e.fn);
    }
    if (sink) sink(std::string(name), to_json_text(payload));
    for (auto& fn : targets) (*fn)(payload);
    return {};
}

int EventBus::listen(std::string name, Listener fn) {
    std::lock_guard lk(mu_);
    int id = next_id_++;
    listeners_.push_back({id, std::move(name), std::make_shared<Listener>(std::move(fn))});
    return id;
}

void EventBus::unlisten(int id) {
    std::lock_guard lk(mu_);
    std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void EventBus::set_page_sink(Sink sink) {
    std::lock_guard lk(mu_);
    sink_ = std::move(sink);
}

}  // namespace fw
