#pragma once
// One page call of a program command: its name, its arguments, who called, and a one-shot
// resolver that settles the page's promise.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "channel.h"
#include "json.h"

namespace fw {

// Settles one page promise. Only the first settle counts; a resolver dropped unsettled
// rejects the call, so a page never waits forever.
class Resolver {
  public:
    virtual ~Resolver() = default;
    // ok: `text` is the answer's JSON text; otherwise the rejection text.
    void settle(bool ok, std::string text) {
        if (settled_.exchange(true)) return;
        deliver(ok, std::move(text));
    }
    bool settled() const { return settled_.load(); }

  protected:
    virtual void deliver(bool ok, std::string text) = 0;
    // Subclasses call this from their destructor.
    void settle_if_dropped() {
        if (!settled_.exchange(true)) deliver(false, "the command ended without an answer");
    }

  private:
    std::atomic<bool> settled_{false};
};

using Bytes = std::vector<unsigned char>;

struct Invoke {
    std::string name;
    // A JSON object, or a raw byte body (which no command accepts).
    std::variant<json, Bytes> args = json::object();
    std::string window;   // label of the calling window
    std::string webview;  // label of the calling web view
    std::shared_ptr<Resolver> resolver;
    // Binds a page-made channel id to the calling page.
    std::function<Channel(long long id)> channel_maker;

    void resolve_json(const json& v) const {
        if (resolver) resolver->settle(true, to_json_text(v));
    }
    void reject(std::string text) const {
        if (resolver) resolver->settle(false, std::move(text));
    }
};

}  // namespace fw
