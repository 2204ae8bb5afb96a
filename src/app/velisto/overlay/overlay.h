#pragma once
// The subtitle overlay window: a frameless, transparent, always-on-top window over the call that
// lets the mouse through while locked. Callers: the vl_overlay command, the "lock" and "hide"
// hotkey actions, and the exit sequence.
#include <atomic>
#include <functional>
#include <optional>

#include "app.h"
#include "json.h"
#include "result.h"

inline constexpr const char* kOverlayLabel = "vl_overlay";

// What was last asked for; never read back from the window.
struct OverlayState {
    std::atomic<bool> visible{false};
    std::atomic<bool> locked{true};  // a new overlay is click-through until unlocked
};
OverlayState& overlay_state();

// {visible, locked}
json overlay_state_json();

// Shows or hides the overlay (building it on the first show) and locks or unlocks it; none means
// unchanged. Announces "vl-overlay-state" and answers the new state. Any thread.
Result<json> apply_overlay(fw::App& app, std::optional<bool> visible, std::optional<bool> locked);

// Hotkey actions: "lock" shows the overlay and flips the lock, "hide" flips the visibility.
Result<json> overlay_hotkey_lock(fw::App& app);
Result<json> overlay_hotkey_hide(fw::App& app);

// Stores the overlay's outer position and inner size as app.overlayPos when they changed.
// In test mode nothing is written. Any thread.
void save_overlay_geometry(fw::App& app);

// Registers vl_overlay and fills the exit step that saves the geometry. `read_look` answers the
// stored look of the overlay page (the translator setting `overlay`), which sizes a new window.
void install_overlay(std::function<void()>& save_geometry_hook,
                     std::function<json()> read_look = {});
