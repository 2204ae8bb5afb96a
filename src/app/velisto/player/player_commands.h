#pragma once
// The player's commands, its server on the player origin, and its place in start-up and exit.
#include <functional>

#include "app.h"
#include "http_server.h"

namespace player {

void register_player_commands();
// One request to the player origin: refused unless its Host is the player's.
Response serve_player_http(const HttpRequest& http, const std::atomic<bool>* stopping);
// Before the application runs: starts the server and maps the player origin to it.
void install_player(fw::App& app, std::function<void()>& stop_hook);

}  // namespace player
