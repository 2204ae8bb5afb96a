#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "autostart.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

class ConfigHome {
  public:
    explicit ConfigHome(const fs::path& dir) {
        if (const char* old = getenv("XDG_CONFIG_HOME")) saved_ = old;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    ~ConfigHome() {
        if (saved_)
            setenv("XDG_CONFIG_HOME", saved_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }

  private:
    std::optional<std::string> saved_;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Autostart, EntryIsWrittenAndRemoved) {
    TempDir tmp;
    ConfigHome home(tmp.path());
    fw::Autostart a;
    EXPECT_FALSE(a.is_enabled());  // not configured: an error, not a guess
    a.configure("com.example.app", "Example", {"--hidden"});
    fs::path entry = tmp / "autostart/com.example.app.desktop";
    ASSERT_EQ(a.entry_path().value(), entry);

    EXPECT_EQ(a.is_enabled().value(), false);
    ASSERT_TRUE(a.enable());
    EXPECT_EQ(a.is_enabled().value(), true);
    std::string text = read_file(entry);
    std::string prog = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(text.find("\nName=Example\n"), std::string::npos);
    EXPECT_NE(text.find("\nExec=\"" + prog + "\" --hidden\n"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(tmp / "autostart/com.example.app.desktop.tmp"));

    ASSERT_TRUE(a.enable());  // again: replaced, not duplicated
    ASSERT_TRUE(a.disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(a.is_enabled().value(), false);
    EXPECT_TRUE(a.disable());  // nothing to remove is no error
}

TEST(Autostart, FallsBackToHomeConfig) {
    TempDir tmp;
    ConfigHome home("relative/not/allowed");
    std::optional<std::string> old_home;
    if (const char* h = getenv("HOME")) old_home = h;
    setenv("HOME", tmp.path().c_str(), 1);
    fw::Autostart a;
    a.configure("id", "N", {});
    EXPECT_EQ(a.entry_path().value(), tmp / ".config/autostart/id.desktop");
    if (old_home) setenv("HOME", old_home->c_str(), 1);
}

TEST(Autostart, ExecQuoting) {
    struct Case {
        const char* arg;
        bool always;
        const char* want;
    };
    const Case cases[] = {
        {"--hidden", false, "--hidden"},
        {"/opt/app/bin", true, "\"/opt/app/bin\""},
        {"/opt/my app/bin", false, "\"/opt/my app/bin\""},
        {"/a\"b$c`d\\e", true, "\"/a\\\"b\\$c\\`d\\\\e\""},
        {"100%", false, "100%%"},
        {"", false, "\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(fw::desktop_exec_quote(c.arg, c.always), c.want) << c.arg;
}
