// Where the outside tools are looked for, and the message for a missing one.
#include "tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "i18n.h"
#include "log.h"
#include "settings.h"
#include "text_util.h"
#include "zorvan_ai/lib.h"
#include "zorvan_ai/text.h"

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a regular file counts, while a folder that happens to
// bear the tool's name does not.
bool usable_file(const fs::path& p, FileKind kind) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return kind == FileKind::Regular || access(p.c_str(), X_OK) == 0;
}

// The plain name in each folder of PATH, after every tools folder.
std::optional<fs::path> find_on_path(const std::string& name) {
    const char* path = getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            fs::path candidate = fs::path(std::string(dir)) / name;
            // A relative PATH entry is skipped: its candidate would name another file as soon as
            // the tool runs with a different working folder.
            if (candidate.is_absolute() && usable_file(candidate, FileKind::Executable))
                return candidate;
        }
        // The last entry has no colon after it, so the loop ends here, after that entry was tried.
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// A file in a tools folder counts as found even without its execute bit: running it then
// names the real problem, where skipping it would report the tool missing.
std::optional<fs::path> find_program(const std::vector<fs::path>& folders,
                                     const std::vector<std::string>& names) {
    if (auto p = find_first_file(folders, names)) return p;
    // The first name is the plain one; the others, such as "bin/ffmpeg", describe layouts inside a
    // tools folder and are not tried on PATH.
    return find_on_path(names.front());
}

}  // namespace

fs::path tools_dir() {
    if (is_test_mode()) return data_dir() / "tools";
    return zai::local_dir() / "Zorvan" / "tools";
}

std::vector<fs::path> candidate_dirs(std::string_view setting_key, const char* env_name,
                                     std::optional<fs::path> extra, fs::path fallback) {
    std::vector<fs::path> dirs;
    if (auto v = app_setting(setting_key); v && v->is_string()) {
        std::string_view t = trim_space(v->get_ref<const std::string&>());
        if (!t.empty()) dirs.emplace_back(std::string(t));
    }
    // An unset, empty or non-UTF-8 variable adds no folder.
    if (const char* v = getenv(env_name); v && *v && zai::valid_utf8(v)) dirs.emplace_back(v);
    if (extra) dirs.push_back(std::move(*extra));
    dirs.push_back(std::move(fallback));
    return dirs;
}

// Folder order outranks name order: with folders A and B, A/bin/ffmpeg wins over B/ffmpeg even
// though "ffmpeg" is the first name.
std::optional<fs::path> find_first_file(const std::vector<fs::path>& folders,
                                        const std::vector<std::string>& names, FileKind kind) {
    for (const auto& dir : folders)
        for (const auto& name : names)
            if (fs::path p = dir / name; usable_file(p, kind)) return p;
    return std::nullopt;
}

ToolPaths find_tools() {
    const fs::path base = tools_dir();
    std::optional<fs::path> suite;
    // Left out in test mode, so that a suite installed on the machine does not supply tools to a
    // test.
    if (!is_test_mode())
        suite = zai::local_dir() / "Zorvan Pandex" / "modules" / "velisto" / "tools";
    const auto tool_dirs = candidate_dirs("toolsDir", "VL_TOOLS_DIR", suite, base);
    // The developers' own model folder of the original layout is left out.
    auto whisper_dirs =
        candidate_dirs("whisperDir", "VL_WHISPER_DIR", std::nullopt, base / "whisper");
    // Comes after base/whisper, so a file in that subfolder wins over one lying directly in the
    // tools folder.
    whisper_dirs.push_back(base);

    ToolPaths t;
    t.yt_dlp = find_program(tool_dirs, {kYtDlpName});
    t.ffmpeg = find_program(tool_dirs, {kFfmpegName, "bin/ffmpeg"});
    t.ffprobe = find_program(tool_dirs, {kFfprobeName, "bin/ffprobe"});
    t.whisper_cli = find_program(whisper_dirs,
                                 {kWhisperCliName, "Release/whisper-cli", "build/bin/whisper-cli"});
    // The model is data, so PATH is not searched for it. The name order decides within one folder;
    // a small model in an earlier folder still beats a large one in a later folder.
    t.whisper_model =
        find_first_file(whisper_dirs, {"ggml-large-v3-turbo.bin", "ggml-large-v3-turbo-q5_0.bin",
                                       "ggml-medium.bin", "ggml-small.bin", "ggml-base.bin"});
    return t;
}

Result<fs::path> require_tool(const std::optional<fs::path>& path, std::string_view file_name) {
    if (path) return *path;
    std::string text = translate("vl.dict.err.missingTool");
    // Replaces every occurrence of the key. The search resumes behind the inserted value, so a
    // folder name that itself contains "{path}" cannot make the loop run forever.
    auto fill = [&text](std::string_view key, const std::string& value) {
        for (size_t at = text.find(key); at != std::string::npos;
             at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    };
    fill("{tool}", std::string(file_name));
    fill("{path}", decode_utf8_lossy(tools_dir().native()));
    return Err(text);
}
