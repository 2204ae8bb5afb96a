// The Secret Service store against a real keyring daemon. scripts/test.sh starts one on a
// private session bus; without one the round-trip tests skip.
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "credentials.h"
#include "scoped_env.h"
#include "temp_dir.h"
#include "zorvan_ai/keys.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The process id and a random number keep each target apart from real keys and from items that an
// earlier run left behind.
std::string unique_target(const std::string& what) {
    std::random_device rd;
    return "Zorvan AI:test-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(rd());
}

// Skips unless a Secret Service answers on the session bus.
#define REQUIRE_KEYRING(store)                                                                \
    do {                                                                                      \
        auto probe = (store).read(unique_target("probe"));                                    \
        if (!probe)                                                                           \
            GTEST_SKIP() << "no Secret Service answers on the session bus (" << probe.error() \
                         << "); scripts/test.sh starts one";                                  \
    } while (0)

// Runs one test of this binary in a child process with extra environment, so that libsecret
// starts fresh on the bus the child is given. Answers the child's exit status.
int run_child(const std::string& filter, const std::vector<std::string>& env) {
    // The child goes on to exec, so nothing that libsecret has already set up in this process,
    // such as its bus connection, is carried over.
    pid_t pid = fork();
    if (pid == 0) {
        // putenv keeps the pointer and does not copy the text, so the strings must live until
        // exec. They belong to env, which does.
        for (const auto& kv : env) putenv(const_cast<char*>(kv.c_str()));
        std::string f = "--gtest_filter=" + filter;
        // Starts this same binary again. The child tests are named DISABLED_ so that a normal run
        // passes them by, and the extra flag turns them on here.
        execl("/proc/self/exe", "child", f.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running exit handlers or
        // flushing buffers copied from the parent.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Three outcomes can be told apart: googletest's own status, 99 if the binary could not be
    // started, and 98 if the child did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

// Collects standard output only, so callers add 2>&1 when they want error text as well. The
// command's exit status is dropped, and tests judge by the text.
std::string run_capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(SecretService, RoundTrip) {
    auto store = platform::make_secret_service_store();
    REQUIRE_KEYRING(*store);
    std::string target = unique_target("roundtrip");
    ASSERT_TRUE(store->write(target, {"sk-one", "Zorvan AI"}));
    auto got = store->read(target);
    // Two layers are checked: the outer one says that the keyring answered, the inner one that an
    // item was found.
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->secret, "sk-one");
    EXPECT_EQ((*got)->user, "Zorvan AI");

    // A new user name replaces the item instead of adding a second one.
    ASSERT_TRUE(store->write(target, {"sk-two", "https://h.example"}));
    got = store->read(target);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->secret, "sk-two");
    EXPECT_EQ((*got)->user, "https://h.example");
    std::string listed = run_capture("secret-tool search --all target '" + target + "' 2>&1");
    // secret-tool heads each item it finds with its path in square brackets, so counting '['
    // counts the items.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '['), 1) << listed;

    ASSERT_TRUE(store->remove(target));
    got = store->read(target);
    ASSERT_TRUE(got);
    // A missing item is a successful read with no value, which keeps it apart from a keyring that
    // failed to answer.
    EXPECT_FALSE(*got);
    EXPECT_TRUE(store->remove(target));  // nothing left to remove
}

TEST(SecretService, ProviderKeyStoredWithSecretTool) {
    auto store = platform::make_secret_service_store();
    REQUIRE_KEYRING(*store);
    TempDir dir;
    ScopedEnv env;
    // Using the process id as the dev id gives this run a target of its own, so the user's stored
    // key is neither read nor replaced.
    std::string dev = std::to_string(getpid());
    env.set("APP_DATA_DIR", dir.path().string()).set("ZORVAN_AI_DEV_ID", dev);
    std::string target = zai::credential_target("openai");
    EXPECT_EQ(target, "Zorvan AI:openai:dev-" + dev);

    // The way the README tells users to store a key by hand.
    std::string cmd = "printf %s 'sk-by-hand-1234' | secret-tool store --label='" + target +
                      "' target '" + target + "' 2>&1";
    // printf %s sends no newline at the end, so the stored secret is exactly the key that the next
    // check expects.
    ASSERT_EQ(run_capture(cmd), "");
    EXPECT_EQ(zai::provider_api_key("openai"), "sk-by-hand-1234");
    // The target includes the provider's name, so a key stored for one provider is not found for
    // another.
    EXPECT_EQ(zai::provider_api_key("anthropic"), std::nullopt);

    ASSERT_TRUE(zai::set_provider_key("openai", "  "));  // blanks delete
    EXPECT_EQ(zai::provider_api_key("openai"), std::nullopt);
}

// The new item is stored before the older ones go, and only one item is left.
TEST(SecretService, WriteReplacesAnItemStoredByHand) {
    auto store = platform::make_secret_service_store();
    REQUIRE_KEYRING(*store);
    std::string target = unique_target("byhand");
    ASSERT_EQ(run_capture("printf %s 'sk-by-hand' | secret-tool store --label=x target '" + target +
                          "' 2>&1"),
              "");
    ASSERT_TRUE(store->write(target, {"sk-new", "Zorvan AI"}));
    auto got = store->read(target);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->secret, "sk-new");
    std::string listed = run_capture("secret-tool search --all target '" + target + "' 2>&1");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '['), 1) << listed;
    // The search prints the secrets too, so this shows that the item left over is the new one and
    // that the old key is gone.
    EXPECT_EQ(listed.find("sk-by-hand"), std::string::npos) << listed;

    // Writing the same key again keeps that one item.
    ASSERT_TRUE(store->write(target, {"sk-new", "Zorvan AI"}));
    listed = run_capture("secret-tool search --all target '" + target + "' 2>&1");
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '['), 1) << listed;
    // Removes the item so that the test leaves nothing behind in the keyring.
    ASSERT_TRUE(store->remove(target));
}

TEST(SecretService, NoServiceIsAnErrorAtOnce) {
    // The bus address has to be in place before libsecret first connects, hence the child process.
    // Its exit status is 0 only if the checks in DISABLED_NoBusChild hold.
    EXPECT_EQ(run_child("SecretService.DISABLED_NoBusChild",
                        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/velisto-bus"}),
              0);
}

TEST(SecretService, DISABLED_NoBusChild) {
    auto store = platform::make_secret_service_store();
    auto start = std::chrono::steady_clock::now();
    auto r = store->read("Zorvan AI:openai");
    auto w = store->write("Zorvan AI:openai", {"sk", "Zorvan AI"});
    // One limit covers both calls: a missing bus must be reported at once and not after a D-Bus
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_FALSE(r);
    ASSERT_FALSE(w);
    EXPECT_NE(r.error().find("khong ket noi duoc kho khoa"), std::string::npos) << r.error();
    EXPECT_EQ(store->state(), platform::StoreState::Missing);
}

// A keyring of its own, locked during the test: reads and writes fail at once, nothing prompts.
TEST(SecretService, LockedKeyringIsAClearError) {
    // The shell command gives a nonzero status if either program is missing, and the test is then
    // skipped.
    if (system("command -v dbus-daemon >/dev/null && command -v gnome-keyring-daemon >/dev/null"))
        GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    TempDir home;
    fs::create_directories(home / "run");
    // XDG_RUNTIME_DIR must be open to its owner only, and this folder takes that role for the
    // daemon.
    fs::permissions(home / "run", fs::perms::owner_all);
    // The daemon prints its address on one line and its process id on the next, then goes on in
    // the background. The id is the only handle for stopping it later.
    std::string bus = run_capture("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    auto nl = bus.find('\n');
    ASSERT_NE(nl, std::string::npos) << bus;
    std::string address = bus.substr(0, nl);
    pid_t bus_pid = std::stoi(bus.substr(nl + 1));
    std::string vars = "HOME='" + home.path().string() + "' XDG_RUNTIME_DIR='" +
                       (home / "run").string() + "' DBUS_SESSION_BUS_ADDRESS='" + address + "' ";
    // The daemon reads the password from standard input and unlocks the keyring with it. The
    // variables stand after the pipe so that they apply to the daemon and not to printf.
    run_capture("printf %s PASS | " + vars +
                "gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1");
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + address,
                                    "HOME=" + home.path().string()};
    // One process stores a key and locks the keyring, another then finds it locked.
    int locked = run_child("SecretService.DISABLED_LockChild", env);
    // The second child needs the key and the lock left by the first. If the first failed, -1
    // stands in for a result and the check below fails as well.
    int checked = locked == 0 ? run_child("SecretService.DISABLED_LockedChild", env) : -1;
    // Stopped before the results are judged, so a failed check cannot leave the bus running.
    kill(bus_pid, SIGTERM);  // the keyring daemon leaves with its bus
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(checked, 0);
}

TEST(SecretService, DISABLED_LockChild) {
    auto store = platform::make_secret_service_store();
    REQUIRE_KEYRING(*store);
    auto stored = store->write("Zorvan AI:openai", {"sk-locked", "Zorvan AI"});
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(store->state(), platform::StoreState::Ready);

    GError* err = nullptr;
    // Loads the collections along with the service, because the list fetched next would otherwise
    // not be filled.
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    ASSERT_TRUE(svc);
    GList* colls = secret_service_get_collections(svc);
    GList* locked = nullptr;
    ASSERT_TRUE(colls);
    // The call returns how many collections it locked. At least one must be, or the next child
    // would find the keyring open.
    ASSERT_GE(secret_service_lock_sync(svc, colls, nullptr, &locked, &err), 1);
    // Both lists hold a reference to each of their members, so the members are released along with
    // the list.
    g_list_free_full(locked, g_object_unref);
    g_list_free_full(colls, g_object_unref);
    g_object_unref(svc);
}

TEST(SecretService, DISABLED_LockedChild) {
    auto store = platform::make_secret_service_store();
    auto start = std::chrono::steady_clock::now();
    // The same target that DISABLED_LockChild stored, so the item exists and the failure comes
    // from the lock.
    auto r = store->read("Zorvan AI:openai");
    auto w = store->write("Zorvan AI:openai", {"sk-new", "Zorvan AI"});
    auto d = store->remove("Zorvan AI:openai");
    // Covers all three calls: a locked keyring must be reported without waiting for anyone to
    // answer a prompt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("kho khoa dang bi khoa"), std::string::npos) << r.error();
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().find("kho khoa dang bi khoa"), std::string::npos) << w.error();
    ASSERT_FALSE(d);
    // The stored secret begins with "sk-", so this checks that the error text does not carry it.
    EXPECT_EQ(r.error().find("sk-"), std::string::npos);
    // A locked keyring has a state of its own, separate from the Missing that an unreachable bus
    // gives.
    EXPECT_EQ(store->state(), platform::StoreState::Locked);
}
