/*
 * Checks, on real temporary folders, that the private-file functions leave folders at mode 0700
 * and files at 0600. Each test creates entries with wider modes, runs the platform function and
 * reads the modes back from the file system.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "private_files.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link reports its own mode and not its target's. An unreadable path gives 0,
// which matches none of the expected modes.
unsigned mode_of(const fs::path& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Sets the mode with a separate chmod because the process umask would otherwise trim the one given
// at creation.
void make(const fs::path& p, unsigned mode, bool dir = false) {
    if (dir)
        fs::create_directories(p);
    else
        std::ofstream(p) << "x";
    ::chmod(p.c_str(), mode);
}

}  // namespace

TEST(PrivateFiles, AnOpenFolderIsClosedUpWithoutFollowingLinks) {
    TempDir tmp;
    const fs::path data = tmp / "data", outside = tmp / "outside.txt";
    make(data, 0755, true);
    make(data / "velisto.db", 0644);
    make(data / "logs", 0755, true);
    make(data / "logs" / "app.log", 0664);
    make(data / "media", 0777, true);
    make(data / "media" / "deep", 0755, true);
    make(data / "media" / "deep" / "1.wav", 0644);
    make(data / "webview", 0755, true);
    make(data / "webview" / "Cookies", 0644);
    make(outside, 0644);
    fs::create_symlink(outside, data / "link.txt");
    // This link leads back to the folder that holds data, so following it would leave the tree and
    // come round to data again.
    fs::create_directory_symlink(tmp.path(), data / "link-dir");

    // The second argument names the entry that is left alone, together with what is inside it.
    platform::tighten_private_tree(data, "webview");

    struct Want {
        fs::path path;
        unsigned mode;
    };
    const Want wants[] = {
        {data, 0700},
        {data / "velisto.db", 0600},
        {data / "logs", 0700},
        {data / "logs" / "app.log", 0600},
        {data / "media", 0700},
        {data / "media" / "deep", 0700},
        {data / "media" / "deep" / "1.wav", 0600},
        {data / "webview", 0755},              // keeps modes of its own
        {data / "webview" / "Cookies", 0644},  //
        {outside, 0644},                       // reached only through a link
        {tmp.path(), 0700},                    // mkdtemp's own mode, not changed through a link
    };
    for (const auto& w : wants) EXPECT_EQ(mode_of(w.path), w.mode) << w.path;
}

TEST(PrivateFiles, FoldersAreMadePrivateWhetherNewOrThere) {
    TempDir tmp;
    const fs::path fresh = tmp / "a" / "b";
    // The parent "a" does not exist yet either, so the call has to create the whole path.
    ASSERT_TRUE(platform::make_private_dir(fresh));
    EXPECT_EQ(mode_of(fresh), 0700u);
    make(tmp / "old", 0755, true);
    ASSERT_TRUE(platform::make_private_dir(tmp / "old"));
    EXPECT_EQ(mode_of(tmp / "old"), 0700u);

    make(tmp / "f", 0644);
    platform::make_private_file(tmp / "f");
    EXPECT_EQ(mode_of(tmp / "f"), 0600u);
    platform::make_private_file(tmp / "missing");  // nothing to do, nothing made
    EXPECT_FALSE(fs::exists(tmp / "missing"));

    make(tmp / "plain", 0644);
    EXPECT_FALSE(platform::make_private_dir(tmp / "plain"));  // a file is no folder
}
