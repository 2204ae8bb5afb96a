/*
 * Turns texts such as "ctrl+shift+a" into key grabs on the X11 root window and reports their
 * presses and releases to one handler. parse_shortcut makes the modifier bits and keysym,
 * register_shortcut maps them to keycodes and grabs them, and the native event filter passes key
 * events to handle_key_event, which matches them against grabs_. attach must succeed before
 * registration can. unregister_all moves the grabs to let_go_, so that a key held while the
 * shortcuts are registered anew keeps its state. mu_ guards this shared state.
 */
#include "shortcuts.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <algorithm>
#include <cctype>
#include <map>

namespace fw {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is undefined for a negative char, hence the cast; bytes above 127 are negative where
    // char is signed.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // The result views the caller's buffer and is valid only as long as that is.
    return s;
}

// Key-code names as pages' key events report them (lower-cased), with a few short synonyms.
const std::map<std::string, std::uint32_t>& key_table() {
    static const auto* table = [] {
        auto* t = new std::map<std::string, std::uint32_t>();
        // For Latin letters and digits the X keysym equals the ASCII code: "keya" and "a" both
        // give 0x61.
        for (char c = 'a'; c <= 'z'; ++c) {
            (*t)[std::string("key") + c] = std::uint32_t(c);
            (*t)[std::string(1, c)] = std::uint32_t(c);
        }
        for (char c = '0'; c <= '9'; ++c) {
            (*t)[std::string("digit") + c] = std::uint32_t(c);
            (*t)[std::string(1, c)] = std::uint32_t(c);
            (*t)[std::string("numpad") + c] = 0xffb0 + std::uint32_t(c - '0');
        }
        // Function keys have consecutive keysyms: f1 is 0xffbe, f24 is 0xffbe + 23 = 0xffd5.
        for (int i = 1; i <= 24; ++i) (*t)["f" + std::to_string(i)] = 0xffbe + std::uint32_t(i - 1);
        const std::pair<const char*, std::uint32_t> named[] = {
            {"space", 0x20},
            {"enter", 0xff0d},
            {"tab", 0xff09},
            {"escape", 0xff1b},
            {"esc", 0xff1b},
            {"backspace", 0xff08},
            {"delete", 0xffff},
            {"insert", 0xff63},
            {"home", 0xff50},
            {"end", 0xff57},
            {"pageup", 0xff55},
            {"pagedown", 0xff56},
            {"arrowleft", 0xff51},
            {"arrowup", 0xff52},
            {"arrowright", 0xff53},
            {"arrowdown", 0xff54},
            {"left", 0xff51},
            {"up", 0xff52},
            {"right", 0xff53},
            {"down", 0xff54},
            {"minus", 0x2d},
            {"equal", 0x3d},
            {"bracketleft", 0x5b},
            {"bracketright", 0x5d},
            {"backslash", 0x5c},
            {"semicolon", 0x3b},
            {"quote", 0x27},
            {"backquote", 0x60},
            {"comma", 0x2c},
            {"period", 0x2e},
            {"slash", 0x2f},
            {"capslock", 0xffe5},
            {"numlock", 0xff7f},
            {"scrolllock", 0xff14},
            {"printscreen", 0xff61},
            {"pause", 0xff13},
            {"contextmenu", 0xff67},
            {"numpadadd", 0xffab},
            {"numpadsubtract", 0xffad},
            {"numpadmultiply", 0xffaa},
            {"numpaddivide", 0xffaf},
            {"numpaddecimal", 0xffae},
            {"numpadenter", 0xff8d},
            {"numpadequal", 0xffbd},
        };
        for (const auto& [name, sym] : named) (*t)[name] = sym;
        return t;
    }();
    return *table;
}

// Expects a lower-case name. "cmd" alone means kModSuper, while the "cmdorctrl" forms mean
// kModCtrl.
std::optional<std::uint32_t> modifier(const std::string& name) {
    static const std::map<std::string, std::uint32_t> mods = {
        {"ctrl", kModCtrl},         {"control", kModCtrl},       {"cmdorctrl", kModCtrl},
        {"cmdorcontrol", kModCtrl}, {"commandorctrl", kModCtrl}, {"commandorcontrol", kModCtrl},
        {"alt", kModAlt},           {"option", kModAlt},         {"shift", kModShift},
        {"super", kModSuper},       {"cmd", kModSuper},          {"command", kModSuper},
    };
    auto it = mods.find(name);
    if (it == mods.end()) return std::nullopt;
    return it->second;
}

std::uint16_t x_mods_of(std::uint32_t mods) {
    std::uint16_t m = 0;
    if (mods & kModShift) m |= XCB_MOD_MASK_SHIFT;
    if (mods & kModCtrl) m |= XCB_MOD_MASK_CONTROL;
    if (mods & kModAlt) m |= XCB_MOD_MASK_1;
    if (mods & kModSuper) m |= XCB_MOD_MASK_4;
    return m;
}

// Leaves out the lock bits, so a press with Control and NumLock on Mod2 (state 0x14) is compared
// as 0x04.
constexpr std::uint16_t kRelevantMods =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint32_t kNumLockSym = 0xff7f;

// Every keycode that carries `keysym` at some level, first level first.
std::vector<xcb_keycode_t> keycodes_for(xcb_connection_t* c, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_keycode_t lo = setup->min_keycode, hi = setup->max_keycode;
    std::vector<xcb_keycode_t> out;
    auto* r = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, lo, std::uint8_t(hi - lo + 1)), nullptr);
    if (!r) return out;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    int per = r->keysyms_per_keycode;
    // Stops after the lowest level with a match, so a keycode that has the keysym only at a higher
    // level is not added. The table holds per entries for each keycode: with per = 7, the second
    // level of the third keycode is entry 2 * 7 + 1 = 15.
    for (int level = 0; level < per && out.empty(); ++level)
        for (int k = 0; k <= hi - lo; ++k)
            if (syms[k * per + level] == keysym) out.push_back(xcb_keycode_t(lo + k));
    free(r);
    return out;
}

// The modifier bit the server gives NumLock (usually Mod2), or 0.
std::uint16_t numlock_mask(xcb_connection_t* c) {
    auto codes = keycodes_for(c, kNumLockSym);
    if (codes.empty()) return 0;
    auto* r = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (!r) return 0;
    std::uint16_t mask = 0;
    const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(r);
    int per = r->keycodes_per_modifier;
    // The map has eight rows of per keycodes, one row for each modifier in bit order; NumLock in
    // row 4 gives 1 << 4 = 0x10, which is Mod2. Unused slots hold 0, which matches nothing because
    // X keycodes start at 8.
    for (int mod = 0; mod < 8 && !mask; ++mod)
        for (int i = 0; i < per; ++i)
            if (std::find(codes.begin(), codes.end(), map[mod * per + i]) != codes.end())
                mask = std::uint16_t(1u << mod);
    free(r);
    return mask;
}

class KeyFilter : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        // The top bit only tells that an event came through SendEvent; the kind is in the lower
        // seven.
        std::uint8_t kind = ev->response_type & 0x7f;
        if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE) return false;
        // Press and release events have the same layout, so one cast serves both. Returning true
        // keeps the event from Qt.
        auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
        return GlobalShortcuts::instance().handle_key_event(kind, k->detail, k->state, k->time,
                                                            k->event);
    }
};

}  // namespace

// All tokens but the last must be modifiers and the last must be a key: "Ctrl + KeyA" gives
// kModCtrl and 0x61. An empty text, a lone "ctrl" or "ctrl+" gives nothing, since the last token
// is not in the key table.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
    std::vector<std::string> tokens;
    size_t start = 0;
    for (;;) {
        size_t plus = text.find('+', start);
        tokens.push_back(lower(trim(text.substr(start, plus - start))));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    Shortcut s;
    for (size_t i = 0; i + 1 < tokens.size(); ++i) {
        auto m = modifier(tokens[i]);
        if (!m) return std::nullopt;
        s.mods |= *m;
    }
    auto it = key_table().find(tokens.back());
    if (it == key_table().end()) return std::nullopt;
    s.keysym = it->second;
    return s;
}

GlobalShortcuts& GlobalShortcuts::instance() {
    static auto* g = new GlobalShortcuts();
    return *g;
}

// Does nothing once attached, so the filter is installed a single time. Without an X11 connection
// attached_ stays false and a later call can try again.
void GlobalShortcuts::attach() {
    std::lock_guard lk(mu_);
    if (attached_) return;
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    attached_ = true;
    auto* c = x11->connection();
    conn_ = c;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    qApp->installNativeEventFilter(new KeyFilter());
}

void GlobalShortcuts::set_handler(Handler fn) {
    std::lock_guard lk(mu_);
    handler_ = std::move(fn);
}

// All or nothing: the shortcut is grabbed on each matching keycode with each lock variant, or an
// error is returned and no grab made by this call remains.
Result<void> GlobalShortcuts::register_shortcut(const Shortcut& s) {
    std::lock_guard lk(mu_);
    auto* c = static_cast<xcb_connection_t*>(conn_);
    if (!c) return Err("global shortcuts need an X11 display");
    auto codes = keycodes_for(c, s.keysym);
    if (codes.empty()) return Err("no key on this keyboard produces the key");
    std::uint16_t base = x_mods_of(s.mods), num = numlock_mask(c);
    // The combination must work whatever the state of CapsLock and NumLock.
    std::vector<std::uint16_t> variants = {base, std::uint16_t(base | XCB_MOD_MASK_LOCK)};
    // With Control (0x04) and NumLock on 0x10, the variants are 0x04, 0x06, 0x14 and 0x16. Without
    // a NumLock bit the first two are enough.
    if (num) {
        variants.push_back(base | num);
        variants.push_back(base | num | XCB_MOD_MASK_LOCK);
    }
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> done;
    std::string failure;
    for (xcb_keycode_t code : codes) {
        for (std::uint16_t m : variants) {
            // Reported to the grab window (the root) only, so the focused window never sees it.
            auto cookie = xcb_grab_key_checked(c, 0, root_, m, code, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC);
            // xcb_request_check waits for the server's answer, so a refused grab is known before
            // the next is tried.
            if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
                failure = e->error_code == kBadAccess ? "the combination is held by another program"
                                                      : "the X server refused the grab (error " +
                                                            std::to_string(e->error_code) + ")";
                free(e);
                break;
            }
            done.emplace_back(code, m);
        }
        if (!failure.empty()) break;
    }
    if (!failure.empty()) {
        // Gives back just the grabs made by this call. The requests may sit in xcb's output buffer
        // until the flush.
        for (auto [code, m] : done) xcb_ungrab_key(c, code, root_, m);
        xcb_flush(c);
        return Err(failure);
    }
    for (auto [code, m] : done) {
        Grab g{code, m, s.id()};
        // A key still held from before unregister_all keeps its down flag, so its auto-repeat does
        // not count as a new press.
        for (const auto& old : let_go_)
            if (old.keycode == code && old.x_mods == m) {
                g.down = old.down;
                g.released_at = old.released_at;
            }
        grabs_.push_back(g);
    }
    return {};
}

Result<void> GlobalShortcuts::unregister_all() {
    std::lock_guard lk(mu_);
    auto* c = static_cast<xcb_connection_t*>(conn_);
    if (c) {
        for (const auto& g : grabs_) xcb_ungrab_key(c, g.keycode, root_, g.x_mods);
        xcb_flush(c);
    }
    let_go_ = std::move(grabs_);
    grabs_.clear();
    return {};
}

// Returns true when the event belongs to a grab and is used up here, false to let it go on to
// others.
bool GlobalShortcuts::handle_key_event(std::uint8_t type, std::uint8_t keycode, std::uint16_t state,
                                       std::uint32_t time, std::uint32_t window) {
    Handler fn;
    std::uint32_t id = 0;
    ShortcutState what = ShortcutState::Pressed;
    {
        std::lock_guard lk(mu_);
        if (window != root_) return false;
        std::uint16_t relevant = state & kRelevantMods;
        if (type == XCB_KEY_RELEASE) {
            // The modifiers may already be up when the key is released: the key alone counts.
            Grab* hit = nullptr;
            for (auto& g : grabs_)
                if (g.keycode == keycode && g.down) {
                    // Clears the flag on every entry of the key, since several shortcuts may share
                    // it, but reports only the first one that was down.
                    g.down = false;
                    g.released_at = time;
                    if (!hit) hit = &g;
                }
            // A key let go by a registration pass may come up before it is grabbed again.
            for (auto& g : let_go_)
                if (g.keycode == keycode && g.down) {
                    g.down = false;
                    g.released_at = time;
                }
            if (!hit) return false;
            id = hit->id;
            what = ShortcutState::Released;
        } else {
            Grab* hit = nullptr;
            // Every lock variant of a combination was grabbed; the first entry with the same
            // relevant modifiers stands for the combination.
            for (auto& g : grabs_)
                if (g.keycode == keycode && (g.x_mods & kRelevantMods) == relevant) {
                    hit = &g;
                    break;
                }
            if (!hit) return false;
            id = hit->id;
            // A held key repeats: either presses while down, or (without detectable
            // auto-repeat) a release and a press with the same time stamp.
            bool repeat = hit->down || (hit->released_at != 0 && hit->released_at == time);
            // A release and a press both at 5000 count as a repeat; a press at 5200 after that
            // release is new. A released_at of 0 means that no release was seen.
            hit->down = true;
            if (repeat) return true;
        }
        fn = handler_;
    }
    // Called after mu_ is released, so the handler may register or unregister shortcuts itself.
    if (fn) fn(id, what);
    return true;
}

}  // namespace fw
