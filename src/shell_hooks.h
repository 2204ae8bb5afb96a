#pragma once
// Wires the shell (main window, tray, hotkeys, permissions) into start-up.
#include "app.h"

void install_shell_hooks(fw::App& app);
