#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "proc_reap.h"

namespace platform {

std::vector<ProcEntry> process_snapshot() {
    std::vector<ProcEntry> out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string stat;
        if (!std::getline(f, stat)) continue;
        // pid (comm) state ppid ...; comm may hold spaces and parentheses.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        rest >> state >> ppid;
        out.push_back({pid_t(pid), pid_t(ppid), stat.substr(open + 1, close - open - 1)});
    }
    closedir(d);
    return out;
}

std::vector<pid_t> descendants_named(const std::vector<ProcEntry>& procs, pid_t root,
                                     const std::string& name) {
    std::multimap<pid_t, const ProcEntry*> children;
    for (const auto& p : procs) children.emplace(p.ppid, &p);
    std::vector<pid_t> out, stack{root};
    while (!stack.empty()) {
        pid_t cur = stack.back();
        stack.pop_back();
        auto [b, e] = children.equal_range(cur);
        for (auto it = b; it != e; ++it) {
            const ProcEntry* c = it->second;
            if (c->pid == root) continue;
            // comm keeps 15 bytes of the name.
            if (c->name == name.substr(0, 15)) out.push_back(c->pid);
            stack.push_back(c->pid);
        }
    }
    return out;
}

void reap_webview_children() {
    for (pid_t pid : descendants_named(process_snapshot(), getpid(), "QtWebEngineProcess"))
        kill(pid, SIGKILL);
}

}  // namespace platform
