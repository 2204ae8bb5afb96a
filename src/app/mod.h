#pragma once
// The shell around the main window: second starts, closing, the tray icon and its menu, the
// hotkey actions, and the start-up steps that wire them in.
#include <cstdint>
#include <string>
#include <vector>

#include "app.h"
#include "shortcuts.h"
#include "tray.h"
#include "window.h"

void on_second_instance(fw::App& app, const std::vector<std::string>& args, const std::string& cwd);
void on_main_window_event(fw::App& app, fw::Window& window, fw::WindowEvent& event);
void on_tray_menu_event(fw::App& app, const std::string& id);
void on_tray_icon_event(fw::App& app, fw::TrayIconEvent event);
void on_global_shortcut(fw::App& app, std::uint32_t id, fw::ShortcutState state);
// One pressed hotkey's work. Presses run one after another on a serial worker, in order.
void run_hotkey_action(fw::App& app, const std::string& action);

// Setup steps: the tray icon (fatal on error), fitting "main", registering the hotkeys on a
// worker.
Result<void> build_tray(fw::App& app);
void fit_main_window(fw::App& app);
void spawn_hotkey_apply();

// Called once from run(): plug-ins (single instance outside test mode, global shortcuts), the
// shell's setup and exit hooks, and its commands.
void install_shell(fw::App& app);
