#include "pickers.h"

#include "commands.h"
#include "file_dialog.h"
#include "i18n.h"
#include "json.h"
#include "player_rules.h"

namespace player {

std::optional<std::string> open_file_dialog(const std::string& title,
                                            const std::vector<std::string>& extensions) {
    auto dialog = platform::file_dialog();
    if (!dialog) return std::nullopt;
    return dialog->open_file(title, extensions);
}

std::optional<std::string> pick_media_file() {
    return open_file_dialog(
        translate("vl.pick.media"),
        std::vector<std::string>(kMediaExtensions.begin(), kMediaExtensions.end()));
}

std::optional<std::string> pick_subtitle_file() {
    return open_file_dialog(translate("vl.pick.sub"), {"srt", "vtt", "ass"});
}

Result<std::optional<std::string>> pick_file_async(std::optional<std::string> (*picker)()) {
    // The commands that pick run on the blocking pool already: the dialog waits there, never
    // on an async worker. A picker that fails throws on to the dispatcher, which rejects the
    // call with the text of a failed task.
    return picker();
}

json option_path_json(const std::optional<std::string>& path) {
    return path ? json(*path) : json(nullptr);
}

void register_picker_commands() {
    for (auto [name, picker] : {std::pair{"vl_pick_media", &pick_media_file},
                                std::pair{"vl_pick_subtitle", &pick_subtitle_file}}) {
        auto fn = picker;
        cmd::register_command(name, cmd::Kind::Pool, [fn](const cmd::Invoke&) -> Result<json> {
            VL_TRY(path, pick_file_async(fn));
            return option_path_json(path);
        });
    }
}

}  // namespace player
