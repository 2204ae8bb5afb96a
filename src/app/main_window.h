#pragma once
// Bringing the main window forward.
#include <atomic>

#include "app.h"

// False until the main window is first shown; never cleared.
extern std::atomic<bool> main_shown;

// Un-minimises, shows and focuses "main" (main thread only); nothing when it does not exist.
void show_main_window(fw::App& app);
