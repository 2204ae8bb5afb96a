#pragma once
// A page channel that records the PCM messages sent on it, and a way to call a command with
// it as its `onPcm` argument.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture_resolver.h"
#include "channel.h"
#include "commands.h"
#include "json.h"

class PcmRecorder {
  public:
    struct Message {
        std::chrono::steady_clock::time_point at;
        std::string text;
    };

    fw::Channel channel(long long id = 1) {
        auto self = state_;
        return fw::Channel(
            id, std::make_shared<fw::Channel::Sender>([self](std::string t) {
                std::lock_guard lk(self->mu);
                self->messages.push_back({std::chrono::steady_clock::now(), std::move(t)});
                self->cv.notify_all();
            }));
    }

    std::vector<Message> messages() const {
        std::lock_guard lk(state_->mu);
        return state_->messages;
    }
    std::size_t count() const {
        std::lock_guard lk(state_->mu);
        return state_->messages.size();
    }
    bool wait_for_count(std::size_t n, int ms) {
        std::unique_lock lk(state_->mu);
        return state_->cv.wait_for(lk, std::chrono::milliseconds(ms),
                                   [&] { return state_->messages.size() >= n; });
    }

    // Every message's bytes, decoded and joined, as 16-bit samples.
    std::vector<std::int16_t> samples() const {
        std::vector<std::int16_t> out;
        for (const auto& m : messages()) {
            auto arr = json::parse(m.text);
            for (std::size_t i = 0; i + 1 < arr.size(); i += 2)
                out.push_back(
                    static_cast<std::int16_t>(arr[i].get<int>() | (arr[i + 1].get<int>() << 8)));
        }
        return out;
    }

  private:
    struct State {
        mutable std::mutex mu;
        std::condition_variable cv;
        std::vector<Message> messages;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Calls a command as a page would, with channel ids bound to `recorder`.
inline std::shared_ptr<CaptureResolver> call_with_channel(const std::string& name, json args,
                                                          PcmRecorder& recorder) {
    auto res = std::make_shared<CaptureResolver>();
    fw::Invoke inv;
    inv.name = name;
    inv.args = std::move(args);
    inv.resolver = res;
    inv.channel_maker = [&recorder](long long id) { return recorder.channel(id); };
    cmd::dispatch_command(inv);
    return res;
}
