#pragma once
// The process-wide player state: the media behind the newest token, the page information last
// published, and whether the pull thread runs. One mutex, held only for short updates: never
// while an event is emitted.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "player_rules.h"

namespace player {

struct PlayerInfo {
    std::string url;
    std::string title;
    bool hooked = false;
    bool operator==(const PlayerInfo&) const = default;
    json to_json() const;
};

class PlayerState {
  public:
    // Forgets every earlier token, then makes `media` the current one; answers its token.
    std::string add_media(PlayerMedia media);
    void clear_current_token();
    // The media of a token still in the map.
    std::optional<PlayerMedia> lookup(std::string_view token);
    std::optional<std::string> current_token();
    std::optional<PlayerInfo> info();
    // Publishes page information; emits "vl-player-info" when it changed.
    void update_info(std::string url, std::string title, bool hooked);
    // The window is gone: nothing is current, no media is served; emits null.
    void window_destroyed();
    // True when the caller is to start the pull thread (none runs).
    bool claim_pull();
    void pull_ended();
    bool pull_running();

  private:
    std::mutex mu_;
    std::optional<std::string> current_;
    std::optional<PlayerInfo> info_;
    std::map<std::string, PlayerMedia, std::less<>> tokens_;
    bool pull_running_ = false;
};

PlayerState& player_state();

}  // namespace player
