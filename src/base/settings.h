#pragma once
// The user settings: the record, its file settings.json in the data folder, the one way to
// change it (a JSON patch), and the effects a change has (language, tray menu, autostart).
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

inline constexpr std::array<const char*, 3> kThemes = {"dark", "light", "system"};
inline constexpr std::array<const char*, 9> kAccents = {
    "auto", "amber", "indigo", "teal", "sapphire", "radiant", "arcane", "dire", "rose"};
inline constexpr std::array<const char*, 2> kLangs = {"vi", "en"};

inline constexpr float kFontScaleMin = 0.85f;
inline constexpr float kFontScaleMax = 1.3f;

struct Settings {
    std::string theme = "dark";
    std::string accent = "auto";
    std::string lang = "vi";
    float font_scale = 1.0f;
    bool autostart = false;
    bool start_hidden = false;
    bool close_to_tray = true;
    json app = json::object();

    bool operator==(const Settings&) const = default;
};

json default_app_section();
Settings default_settings();
Settings sanitize_settings(Settings s);

// The record as a JSON object, keys in file order; font_scale as its shortest float text.
json settings_json(const Settings& s);
// Compact JSON text of the record (event payload, command answers).
std::string serialize_settings(const Settings& s);
// Pretty text as written to settings.json (two-space indentation).
std::string settings_file_text(const Settings& s);
// A JSON value read back into a record: missing keys take defaults, unknown keys are ignored,
// a known key of the wrong type is an error.
Result<Settings> settings_from_json(const json& v);
// The contents of settings.json: also refuses a byte-order mark and a key given twice.
Result<Settings> parse_settings_file(std::string_view text);

// Reads settings.json of the data folder (defaults when missing or unusable; an unusable file
// is kept as settings.json.bad), sanitises, stores it and sets the interface language.
void load_settings();

// A copy of the current settings.
Settings settings_snapshot();
// Replaces the current settings in memory only (start-up and tests).
void set_current_settings(Settings s);
bool close_to_tray_setting();
// A copy of app[key], or none.
std::optional<json> app_setting(std::string_view key);
// app.hotkeys[action] when it is a text, else "".
std::string hotkey_accel(std::string_view action);

// Merges `patch`, cleans, stores, writes settings.json, applies the side effects and sends
// "settings-changed". Never fails; a patch with a wrongly typed known key is dropped whole.
Settings apply_settings_patch(const json& patch);

// The tray menu model; a tray implementation shows it.
struct TrayMenuItem {
    std::string id;  // empty for a separator
    std::string text;
    bool separator() const { return id.empty(); }
};
using TrayMenu = std::vector<TrayMenuItem>;
Result<TrayMenu> build_tray_menu();
// The tray installs this to receive a menu rebuilt after a language change (main thread).
void set_tray_menu_sink(std::function<void(const TrayMenu&)> sink);

// Makes the autostart entry match `autostart` of the current settings.
void apply_autostart();

// Every start ends with autostart, start_hidden and close_to_tray off.
void reset_start_switches();
