#pragma once
// The player window: a 48-pixel control bar above a content view that shows any page, or a
// local or remote media file through the player origin, and whose page sound is pulled.
#include <QUrl>
#include <optional>
#include <string>

#include "app.h"
#include "json.h"
#include "result.h"

namespace fw {
class WebView;
}

namespace player {

inline constexpr const char* kPlayerLabel = "vl_player";
inline constexpr const char* kBarLabel = "vl_player_bar";
inline constexpr const char* kContentLabel = "vl_player_content";
inline constexpr int kBarHeight = 48;

// Any thread. Shows the player (creating it when needed) and navigates it when `input` is not
// blank.
Result<void> open_player(fw::App& app, const std::optional<std::string>& input);
Result<void> navigate_player(fw::App& app, const std::string& input);
// Main thread.
Result<void> create_player_window(fw::App& app);
bool player_window_exists(fw::App& app);
fw::WebView* player_content_view(fw::App& app);
// A view's address as the URL rules write it (percent-encoded).
std::string view_url_text(const QUrl& url);
// The page-audio script as the content view runs it (with the test-mode line in front).
std::string content_view_script(bool test_mode);
// Window events of the player (main thread).
void on_player_window_event(fw::App& app, fw::Window& window, fw::WindowEvent& event);
// One answer of the page's pull, as JSON text; url and title come from the view.
void on_pull_result(const std::string& text, const std::string& url, const std::string& title);
// Exit: ends the pull thread.
void stop_pull_thread();

}  // namespace player
