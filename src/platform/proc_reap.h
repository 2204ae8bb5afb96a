#pragma once
// Leftover web-engine helper processes of this program, found by a walk of /proc.
#include <sys/types.h>
#include <string>
#include <vector>

namespace platform {

struct ProcEntry {
    pid_t pid;
    pid_t ppid;
    std::string name;  // the executable's short name (comm)
};

// Every process of the system, or empty when /proc cannot be read.
std::vector<ProcEntry> process_snapshot();
// Descendants of `root` whose name is `name`.
std::vector<pid_t> descendants_named(const std::vector<ProcEntry>& procs, pid_t root,
                                     const std::string& name);
// Kills the web-engine helpers still descending from this process; errors are ignored.
void reap_webview_children();

}  // namespace platform
