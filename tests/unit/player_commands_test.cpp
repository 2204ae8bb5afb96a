// The picker commands with a stand-in dialog, and the player commands while no player is open.
#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "capture_resolver.h"
#include "file_dialog.h"
#include "i18n.h"
#include "pickers.h"
#include "player_commands.h"

namespace {

// Stands in for the real dialog: it notes what it was asked, then throws if fail is set, otherwise
// hands back answer.
class ScriptedDialog : public platform::FileDialog {
  public:
    std::optional<std::string> answer;
    bool fail = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> asked;
    std::optional<std::string> open_file(const std::string& name,
                                         const std::vector<std::string>& exts) override {
        std::lock_guard lk(mu);
        // Noted before the throw, so a pick that fails still counts as asked.
        asked.emplace_back(name, exts);
        if (fail) throw std::runtime_error("no display");
        return answer;
    }
    std::mutex mu;
};

class PickerCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        cmd::clear_commands();
        player::register_player_commands();
        platform::set_file_dialog(dialog);
    }
    // The dialog and the command table are shared by the whole process, so both are cleared again
    // for the next test.
    void TearDown() override {
        platform::set_file_dialog(nullptr);
        cmd::clear_commands();
    }
    std::shared_ptr<ScriptedDialog> dialog = std::make_shared<ScriptedDialog>();
};

// Runs a command to its end and folds the outcome into one string, so a single comparison checks
// both success and text: a cancelled pick reads "ok null", a failure "err " plus the message.
std::string settled(const std::string& name, json args = json::object()) {
    auto [res, known] = call_command(name, std::move(args));
    EXPECT_TRUE(known) << name;
    EXPECT_TRUE(res->wait()) << name;
    return (res->ok() ? "ok " : "err ") + res->text();
}

TEST_F(PickerCommands, AnswerThePathOrNull) {
    dialog->answer = "/home/u/Phim/bài 1.mkv";
    EXPECT_EQ(settled("vl_pick_media"), "ok \"/home/u/Phim/bài 1.mkv\"");
    dialog->answer.reset();
    EXPECT_EQ(settled("vl_pick_subtitle"), "ok null");
    // A cancelled pick for the player leaves the player closed.
    EXPECT_EQ(settled("vl_player_open_file"), "ok null");
    EXPECT_EQ(settled("vl_player_info"), R"(ok {"open":false,"info":null})");

    // Four commands ran but three dialogs were shown, because vl_player_info asks for nothing. The
    // assertion also guards the indexing below.
    ASSERT_EQ(dialog->asked.size(), 3u);
    EXPECT_EQ(dialog->asked[0].first, translate("vl.pick.media"));
    EXPECT_EQ(dialog->asked[0].second,
              (std::vector<std::string>{"mp3", "m4a", "aac", "wav", "ogg", "oga", "opus", "flac",
                                        "mp4", "m4v", "webm", "mov", "mkv"}));
    EXPECT_EQ(dialog->asked[1].first, translate("vl.pick.sub"));
    EXPECT_EQ(dialog->asked[1].second, (std::vector<std::string>{"srt", "vtt", "ass"}));
    EXPECT_EQ(dialog->asked[2], dialog->asked[0]);
}

// The message joins the command's own name with the exception's text, as in "err task
// vl_pick_media failed: no display".
TEST_F(PickerCommands, AFailedPickIsRejectedAsAFailedTask) {
    dialog->fail = true;
    for (const char* name : {"vl_pick_media", "vl_pick_subtitle", "vl_player_open_file"})
        EXPECT_EQ(settled(name), std::string("err task ") + name + " failed: no display");
}

TEST_F(PickerCommands, WithoutAPlayerTheCommandsSaySo) {
    const std::string no_player = "err " + translate("vl.err.noPlayer");
    EXPECT_EQ(settled("vl_player_nav", {{"action", "back"}}), no_player);
    // Neither "Back" nor, further down, a cmd that is a plain string gets an error of its own: the
    // missing player is reported first.
    EXPECT_EQ(settled("vl_player_nav", {{"action", "Back"}}), no_player);
    EXPECT_EQ(settled("vl_player_control", {{"cmd", {{"action", "play"}}}}), no_player);
    EXPECT_EQ(settled("vl_player_control", {{"cmd", "play"}}), no_player);
    // A missing key is the exception. It is refused while the arguments are read, ahead of the
    // check for a player.
    EXPECT_EQ(settled("vl_player_nav"),
              "err " + cmd::invalid_args("vl_player_nav", "action",
                                         "command vl_player_nav missing required key action"));
}

}  // namespace
