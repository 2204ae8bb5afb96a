#include "main_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <future>

namespace fw {

namespace {
std::atomic<bool> g_loop_ended{false};
}

void mark_main_loop_ended() {
    g_loop_ended = true;
}

bool is_main_thread() {
    auto* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void run_on_main(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (!app || is_main_thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void run_on_main_wait(std::function<void()> fn) {
    if (is_main_thread()) {
        fn();
        return;
    }
    // Shared so that a call abandoned at exit cannot touch a dead stack frame.
    struct State {
        std::function<void()> fn;
        std::promise<void> done;
    };
    auto st = std::make_shared<State>();
    st->fn = std::move(fn);
    auto fut = st->done.get_future();
    bool posted = QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [st] {
            st->fn();
            st->done.set_value();
        },
        Qt::QueuedConnection);
    if (!posted) return;
    // Once the event loop is gone the call never runs: give up rather than hang the exit.
    while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (g_loop_ended || !QCoreApplication::instance() || QCoreApplication::closingDown())
            return;
    }
}

}  // namespace fw
