// Starts a program and watches the X server from outside it: the time from the spawn to the
// first mapped window of that process (at least 300 x 200), then to that window drawn (a
// sample of its pixels holding several colours, not one fill), then the proportional memory
// (PSS) of the whole process tree one second later. Prints "mapped_ms painted_ms pss_mib".
// Usage: x_watch [--timeout S] -- program args...
//        x_watch [--timeout S] --pid N --first-picture [--new]   (prints the first picture's
//        colours; --new: of the next window to appear)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
}

long window_pid(xcb_connection_t* c, xcb_window_t w, xcb_atom_t pid_atom) {
    auto* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    long pid = -1;
    if (r && xcb_get_property_value_length(r) == 4)
        pid = *static_cast<uint32_t*>(xcb_get_property_value(r));
    free(r);
    return pid;
}

struct Found {
    xcb_window_t win = 0;
    int w = 0, h = 0;
};

// The largest viewable window of `pid` among the root's children and their children (a
// window manager puts each client inside a frame).
Found find_window(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pid_atom, long pid,
                  const std::set<xcb_window_t>& skip = {}) {
    Found best;
    std::vector<xcb_window_t> level{root};
    for (int depth = 0; depth < 2; ++depth) {
        std::vector<xcb_window_t> next;
        for (xcb_window_t parent : level) {
            auto* t = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
            if (!t) continue;
            auto* kids = xcb_query_tree_children(t);
            for (int i = 0; i < xcb_query_tree_children_length(t); ++i) next.push_back(kids[i]);
            free(t);
        }
        for (xcb_window_t w : next) {
            if (skip.count(w) || window_pid(c, w, pid_atom) != pid) continue;
            auto* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
            bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
            free(a);
            if (!viewable) continue;
            auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
            if (g && g->width >= 300 && g->height >= 200 && g->width * g->height > best.w * best.h)
                best = {w, g->width, g->height};
            free(g);
        }
        level = std::move(next);
    }
    return best;
}

// The colours of eight rows across the window; -1 when it cannot be read.
int colours_of(xcb_connection_t* c, const Found& f) {
    std::set<uint32_t> colours;
    for (int k = 1; k <= 8; ++k) {
        int y = f.h * k / 9;
        auto* img = xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, f.win, 0, y, f.w, 1, ~0u), nullptr);
        if (!img) return -1;
        auto* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img));
        int n = xcb_get_image_data_length(img) / 4;
        for (int i = 0; i < n; i += 2) colours.insert(px[i] & 0xffffff);
        free(img);
    }
    return int(colours.size());
}

// Drawn once the rows hold more than a few colours.
bool drawn(xcb_connection_t* c, const Found& f) {
    return colours_of(c, f) >= 4;
}

// --pid N --first-picture: the colours of the first picture the already running process N
// shows in its window, read as soon as the window is mapped (an empty frame has one or two).
// With `only_new`, windows already shown are passed over; "ready" is printed once they are known.
int first_picture(xcb_connection_t* c, xcb_window_t root, xcb_atom_t pid_atom, long pid,
                  double timeout_s, bool only_new) {
    std::set<xcb_window_t> shown;
    if (only_new) {
        for (Found f; (f = find_window(c, root, pid_atom, pid, shown)).win;) shown.insert(f.win);
        printf("ready\n");
        fflush(stdout);
    }
    auto t0 = Clock::now();
    while (ms_since(t0) < timeout_s * 1000 && kill(pid_t(pid), 0) == 0) {
        Found f = find_window(c, root, pid_atom, pid, shown);
        if (f.win) {
            printf("%d\n", colours_of(c, f));
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fprintf(stderr, "x_watch: no window of %ld\n", pid);
    return 1;
}

std::vector<int> tree_of(int root) {
    std::vector<int> all{root};
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (const auto& e : std::filesystem::directory_iterator("/proc")) {
            std::string name = e.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream st(e.path() / "stat");
            std::string line;
            std::getline(st, line);
            auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state;
            int ppid;
            if (sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) == 2 && ppid == all[i])
                all.push_back(std::stoi(name));
        }
    }
    return all;
}

double pss_mib(int root) {
    double kib = 0;
    for (int pid : tree_of(root)) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        double v;
        while (f >> key) {
            if (key == "Pss:" && f >> v) {
                kib += v;
                break;
            }
        }
    }
    return kib / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    double timeout_s = 20;
    int i = 1;
    long watch_pid = -1;
    bool first = false, only_new = false;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (!strcmp(argv[i], "--timeout") && i + 1 < argc) timeout_s = atof(argv[++i]);
        if (!strcmp(argv[i], "--pid") && i + 1 < argc) watch_pid = atol(argv[++i]);
        if (!strcmp(argv[i], "--first-picture")) first = true;
        if (!strcmp(argv[i], "--new")) only_new = true;
    }
    if (!(first && watch_pid > 0) && i + 1 >= argc) {
        fprintf(stderr,
                "usage: x_watch [--timeout S] -- program args... | --pid N --first-picture\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "x_watch: no X display\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_atom_t pid_atom = atom(c, "_NET_WM_PID");
    if (first && watch_pid > 0) {
        int rc = first_picture(c, root, pid_atom, watch_pid, timeout_s, only_new);
        xcb_disconnect(c);
        return rc;
    }

    auto t0 = Clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, argv[i + 1], nullptr, nullptr, argv + i + 1, environ) != 0) {
        perror("x_watch: spawn");
        return 2;
    }
    double mapped = -1, painted = -1, pss = -1;
    Found f;
    while (ms_since(t0) < timeout_s * 1000) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (mapped < 0) {
            f = find_window(c, root, pid_atom, pid);
            if (f.win) mapped = ms_since(t0);
        }
        if (mapped >= 0 && drawn(c, f)) {
            painted = ms_since(t0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (painted >= 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        pss = pss_mib(pid);
    }
    kill(pid, SIGTERM);
    for (int k = 0; k < 300 && waitpid(pid, nullptr, WNOHANG) != pid; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    xcb_disconnect(c);
    printf("%.1f %.1f %.1f\n", mapped, painted, pss);
    return painted >= 0 ? 0 : 1;
}
