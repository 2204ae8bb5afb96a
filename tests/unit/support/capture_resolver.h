#pragma once
// A resolver that records how a call was settled, for command tests.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "commands.h"
#include "invoke.h"

class CaptureResolver : public fw::Resolver {
  public:
    ~CaptureResolver() override { settle_if_dropped(); }

    // Waits until settled; false on timeout.
    bool wait(int ms = 5000) {
        std::unique_lock lk(mu_);
        return cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return count_ > 0; });
    }
    bool ok() const { return ok_; }
    const std::string& text() const { return text_; }
    int count() const { return count_; }
    int order() const { return order_; }

  protected:
    void deliver(bool ok, std::string text) override {
        static std::atomic<int> seq{0};
        std::lock_guard lk(mu_);
        ok_ = ok;
        text_ = std::move(text);
        ++count_;
        order_ = ++seq;
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool ok_ = false;
    std::string text_;
    int count_ = 0;
    int order_ = 0;
};

// Calls a command as a page would; answers the resolver (settled or not yet) and whether the
// name was known.
inline std::pair<std::shared_ptr<CaptureResolver>, bool> call_command(const std::string& name,
                                                                      json args = json::object()) {
    auto res = std::make_shared<CaptureResolver>();
    fw::Invoke inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.resolver = res;
    bool known = cmd::dispatch_command(inv);
    return {res, known};
}
