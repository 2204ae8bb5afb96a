#pragma once
// The three global hotkeys: turning the accelerator texts of the settings into registrations,
// the status of each, and the commands of the settings page.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json.h"
#include "result.h"
#include "shortcuts.h"

// The action ids, always handled in this order.
inline constexpr std::array<const char*, 3> kHotkeyActions = {"toggle", "lock", "hide"};

using Hotkey = fw::Shortcut;

// Trims the text; the empty text and any text the plug-in refuses give none.
std::optional<Hotkey> parse_accelerator(std::string_view text);

// What a registration pass talks to: the global-shortcut plug-in, or a fake in tests.
class HotkeyRegistrar {
  public:
    virtual ~HotkeyRegistrar() = default;
    virtual Result<void> unregister_all() = 0;
    virtual Result<void> register_hotkey(const Hotkey& h) = 0;
};
// Null puts the plug-in back.
void set_hotkey_registrar(HotkeyRegistrar* r);

// One registration pass; without `force` it stops when the texts did not change.
void register_hotkeys(bool force);
// Rows {id, accel, status} in the order toggle, lock, hide.
json hotkey_status_list();
// The action of a registered hotkey id.
std::optional<std::string> hotkey_action_for(std::uint32_t id);
// Forgets every pass (tests).
void reset_hotkey_state();

void register_hotkey_commands();
