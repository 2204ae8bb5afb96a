#pragma once
// Finding a test's processes by a mark in their environment, and waiting for a condition.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

// Live processes whose environment holds `name=mark`; zombies count as dead (orphans are not
// reaped on this machine).
inline int alive_with_env(const std::string& name, const std::string& mark) {
    namespace fs = std::filesystem;
    int n = 0;
    const std::string needle = name + "=" + mark;
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::string pid = e.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream env(e.path() / "environ", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(env)), {});
        bool found = false;
        for (size_t pos = 0; pos < all.size() && !found;) {
            size_t end = all.find('\0', pos);
            if (end == std::string::npos) end = all.size();
            found = all.compare(pos, end - pos, needle) == 0;
            pos = end + 1;
        }
        if (!found) continue;
        std::ifstream st(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(st)), {});
        auto close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) continue;
        char state = stat[close + 2];
        if (state != 'Z' && state != 'X') ++n;
    }
    return n;
}

// Polls f every 20 ms until it holds or `ms` have passed.
template <class F>
bool eventually(F f, int ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f();
}
