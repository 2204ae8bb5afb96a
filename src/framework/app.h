#pragma once
// The program's desktop web-view application: windows by label, the app scheme, the page
// object, invoke/reply, events to pages, and the run loop with its exit sequence.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "invoke.h"
#include "result.h"
#include "window.h"

class QString;
class QWebEngineProfile;

namespace fw {

class WebView;
class AppSchemeHandler;

enum class RunEvent { Exit };

class App {
  public:
    static App& instance();

    // Before run().
    void set_config(AppConfig cfg) { cfg_ = std::move(cfg); }
    void add_chromium_flag(std::string flag) { flags_.push_back(std::move(flag)); }
    void add_host_rule(std::string rule) { host_rules_.push_back(std::move(rule)); }
    void set_setup(std::function<Result<void>(App&)> fn) { setup_ = std::move(fn); }
    // Returns false for an unknown command; the framework then rejects the call.
    void set_invoke_handler(std::function<bool(Invoke&)> fn) { invoke_ = std::move(fn); }
    void set_window_event_handler(std::function<void(Window&, WindowEvent&)> fn) {
        window_event_ = std::move(fn);
    }
    // Runs once the Qt application exists, before any window: false ends run() at once with
    // code 0 (another instance took over).
    void add_start_check(std::function<bool(App&)> fn) { start_checks_.push_back(std::move(fn)); }
    // Runs after every view and the web engine are gone, just before run() returns.
    void set_after_teardown(std::function<void()> fn) { after_teardown_ = std::move(fn); }

    // Builds the application, its windows, runs setup and the event loop; returns the exit code.
    int run(int& argc, char** argv, std::function<void(App&, RunEvent)> on_run_event);

    const AppConfig& config() const { return cfg_; }
    // Why run() ended start-up early (a window or setup failed), or empty.
    const std::string& start_error() const { return start_error_; }
    const std::vector<std::string>& args() const { return args_; }

    // Main thread only.
    Window* window(const std::string& label) const;
    Result<Window*> create_window(const WindowConfig& cfg);
    QWebEngineProfile* profile() const { return profile_; }
    // Any thread: ends the event loop with this code.
    void exit(int code);

    // Called by windows and page bridges (main thread).
    void window_event(Window& w, WindowEvent& ev);
    void destroy_window(const std::string& label);
    void handle_invoke(WebView* view, int id, std::string name, const QString& args_text);
    void handle_page_emit(WebView* view, int id, std::string name, std::string payload_text);

  private:
    App() = default;
    struct PendingInvoke;
    void drain_inbox();
    void dispatch(Invoke& inv, bool large);
    void broadcast(const std::string& name, const std::string& payload_text);
    void teardown();

    AppConfig cfg_;
    std::vector<std::string> flags_, host_rules_, args_;
    std::function<Result<void>(App&)> setup_;
    std::function<bool(Invoke&)> invoke_;
    std::function<void(Window&, WindowEvent&)> window_event_;
    std::function<void()> after_teardown_;
    std::vector<std::function<bool(App&)>> start_checks_;
    std::map<std::string, Window*> windows_;
    // Calls waiting for their large arguments to be parsed, and every call behind them, so
    // that calls still reach the dispatcher in the order the pages made them.
    std::deque<std::shared_ptr<PendingInvoke>> inbox_;
    std::string start_error_;
    QWebEngineProfile* profile_ = nullptr;
};

}  // namespace fw
