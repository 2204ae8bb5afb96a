#pragma once
// Start-up, setup sequence and exit of the program.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app.h"
#include "result.h"

// Set once by setup: started with --hidden or with start_hidden on.
extern std::atomic<bool> launch_hidden;

// The entry: builds the application and runs it; returns the exit code.
int run(int argc, char** argv);
Result<void> setup_app(fw::App& app, bool hidden);
void on_run_event(fw::App& app, fw::RunEvent event);

// True when one argument (the program path included) equals "--hidden" exactly.
bool has_hidden_flag(const std::vector<std::string>& args);
// APP_DATA_DIR when set and not empty, else the per-user data folder of the identifier.
Result<std::filesystem::path> resolve_data_dir();

void spawn_create_deferred_windows(fw::App& app);
void create_deferred_windows(fw::App& app);

// Steps of start-up and exit that belong to other modules; each runs only when installed.
struct LifecycleHooks {
    std::function<void()> load_settings;  // read settings.json, set language
    std::function<void()> apply_autostart;
    std::function<Result<void>(fw::App&)> build_tray;  // fatal on error
    std::function<bool()> start_hidden_setting;
    std::function<void(fw::App&)> fit_main_window;
    std::function<void()> reset_start_switches;  // the three switches off
    std::function<void(fw::App&, fw::Window&)> attach_permission_handler;
    std::function<void()> install_ai_log_hook;
    std::function<void()> startup_import;
    std::function<void()> mark_interrupted_media;
    std::function<void()> spawn_key_migration;
    std::function<void()> spawn_hotkey_apply;
    std::function<void(fw::App&, fw::Window&, fw::WindowEvent&)> main_window_event;
    std::function<void(fw::App&, fw::Window&, fw::WindowEvent&)> player_window_event;
    // Exit, in order.
    std::function<void()> save_overlay_geometry;
    std::function<void()> stop_capture;
    std::function<void()> stop_player;
    std::function<void()> kill_media_jobs;
    std::function<void()> shutdown_sidecar;
    std::function<void()> close_practice_db;
};
LifecycleHooks& lifecycle_hooks();
