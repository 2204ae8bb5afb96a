#include "player_state.h"

#include <cstdio>
#include <cstdlib>

#include "events.h"
#include "random.h"

namespace player {

json PlayerInfo::to_json() const {
    json j = json::object();
    j["url"] = url;
    j["title"] = title;
    j["hooked"] = hooked;
    return j;
}

PlayerState& player_state() {
    static auto* s = new PlayerState();
    return *s;
}

std::string PlayerState::add_media(PlayerMedia media) {
    auto made = platform::random_hex_token(16);
    if (!made) {
        // Without randomness no token is safe to hand out.
        fprintf(stderr, "BCryptGenRandom loi\n");
        std::abort();
    }
    std::string token = std::move(*made);
    std::lock_guard lk(mu_);
    tokens_.clear();
    tokens_.emplace(token, std::move(media));
    current_ = token;
    return token;
}

void PlayerState::clear_current_token() {
    std::lock_guard lk(mu_);
    current_.reset();
}

std::optional<PlayerMedia> PlayerState::lookup(std::string_view token) {
    std::lock_guard lk(mu_);
    // The map holds at most one entry: a walk with a constant-time compare leaks nothing.
    std::optional<PlayerMedia> found;
    for (const auto& [t, media] : tokens_)
        if (equal_in_constant_time(t, token)) found = media;
    return found;
}

std::optional<std::string> PlayerState::current_token() {
    std::lock_guard lk(mu_);
    return current_;
}

std::optional<PlayerInfo> PlayerState::info() {
    std::lock_guard lk(mu_);
    return info_;
}

void PlayerState::update_info(std::string url, std::string title, bool hooked) {
    PlayerInfo next;
    {
        std::lock_guard lk(mu_);
        // The blank page is never published, not even as the current media.
        const bool blank = url.rfind(kBlankUrl, 0) == 0;
        if (current_ && url.rfind(kOrigin, 0) == 0) {
            if (auto it = tokens_.find(*current_); it != tokens_.end()) {
                url = it->second.source;
                title = it->second.name;
            }
        }
        if (blank) return;
        next = {std::move(url), std::move(title), hooked};
        if (info_ && *info_ == next) return;
        info_ = next;
    }
    (void)fw::EventBus::instance().emit_event("vl-player-info", next.to_json());
}

void PlayerState::window_destroyed() {
    {
        std::lock_guard lk(mu_);
        current_.reset();
        info_.reset();
        tokens_.clear();
    }
    (void)fw::EventBus::instance().emit_event("vl-player-info", nullptr);
}

bool PlayerState::claim_pull() {
    std::lock_guard lk(mu_);
    if (pull_running_) return false;
    pull_running_ = true;
    return true;
}

void PlayerState::pull_ended() {
    std::lock_guard lk(mu_);
    pull_running_ = false;
}

bool PlayerState::pull_running() {
    std::lock_guard lk(mu_);
    return pull_running_;
}

}  // namespace player
