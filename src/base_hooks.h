#pragma once
// Wires the settings and the base commands into start-up: the settings steps of setup, the
// autostart plug-in and what ui_ready needs from the shell.
void install_base_hooks();
