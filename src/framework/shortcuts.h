#pragma once
// The global-shortcut plug-in: key combinations that reach the program wherever the keyboard
// focus is. On X11 a passive grab of the key on the root window.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace fw {

enum ShortcutMod : std::uint32_t {
    kModShift = 1,
    kModCtrl = 2,
    kModAlt = 4,
    kModSuper = 8,
};

struct Shortcut {
    std::uint32_t mods = 0;
    std::uint32_t keysym = 0;  // the key, as an X keysym
    // Derived from the two: the same combination always gives the same id.
    std::uint32_t id() const { return (mods << 24) | (keysym & 0xffffff); }
};

// "Ctrl+Alt+KeyT": modifiers and one key-code name joined by "+", tokens trimmed and compared
// without regard to letter case. None for a text it refuses.
std::optional<Shortcut> parse_shortcut(std::string_view text);

enum class ShortcutState { Pressed, Released };

class GlobalShortcuts {
  public:
    using Handler = std::function<void(std::uint32_t id, ShortcutState state)>;
    static GlobalShortcuts& instance();

    // Main thread, once the application exists: connects to the display's key events.
    void attach();
    // Called on the main thread for every press and release of a registered combination;
    // auto-repeated presses are not reported.
    void set_handler(Handler fn);

    // Any thread. Fails with a text when the system refuses the combination.
    Result<void> register_shortcut(const Shortcut& s);
    Result<void> unregister_all();

    // The X event filter's entry: true when the event was one of ours.
    bool handle_key_event(std::uint8_t type, std::uint8_t keycode, std::uint16_t state,
                          std::uint32_t time, std::uint32_t window);

  private:
    GlobalShortcuts() = default;
    struct Grab {
        std::uint8_t keycode;
        std::uint16_t x_mods;
        std::uint32_t id;
        bool down = false;
        std::uint32_t released_at = 0;
    };
    std::mutex mu_;
    std::vector<Grab> grabs_;
    // The grabs the last unregister let go, kept for their key state: a key held across a
    // new registration must not count as pressed again when it repeats.
    std::vector<Grab> let_go_;
    Handler handler_;
    void* conn_ = nullptr;  // xcb_connection_t
    std::uint32_t root_ = 0;
    bool attached_ = false;
};

}  // namespace fw
