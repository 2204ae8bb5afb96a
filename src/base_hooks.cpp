#include "base_hooks.h"

#include "app_config.h"
#include "autostart.h"
#include "base_commands.h"
#include "lib.h"
#include "main_window.h"
#include "settings.h"

void install_base_hooks() {
    // A start with the session is a hidden start.
    fw::Autostart::instance().configure(kIdentifier, kProductName, {"--hidden"});

    auto& h = lifecycle_hooks();
    h.load_settings = [] { load_settings(); };
    h.apply_autostart = [] { apply_autostart(); };
    h.start_hidden_setting = [] { return settings_snapshot().start_hidden; };
    h.reset_start_switches = [] { reset_start_switches(); };

    set_ui_ready_hooks({
        .launch_hidden = [] { return launch_hidden.load(); },
        .main_shown = [] { return main_shown.load(); },
        .show_main_window = [] { show_main_window(fw::App::instance()); },
        .spawn_deferred_windows = [] { spawn_create_deferred_windows(fw::App::instance()); },
    });
}
