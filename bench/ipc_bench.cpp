// Page-to-program round trips: a trivial sync command through the page object and the
// dispatcher, next to a bare QWebChannel call measured in the same run. Also the bare window
// that the program's start-up is compared with.
// Run under X (scripts/bench.sh): ipc_bench roundtrip | ipc_bench startup-bare
#include <QApplication>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app.h"
#include "commands.h"
#include "webview.h"

namespace {

class Pinger : public QObject {
    Q_OBJECT
  public:
    Q_INVOKABLE void ping(int id) { emit pong(id); }
  signals:
    void pong(int id);
};

const char* kBarePage =
    R"(<!doctype html><html><head><script src="qrc:///qtwebchannel/qwebchannel.js"></script></head>
<body><script>
new QWebChannel(qt.webChannelTransport, (ch) => {
  const p = ch.objects.pinger; const waiting = new Map(); let seq = 0;
  p.pong.connect((id) => { const r = waiting.get(id); waiting.delete(id); r(); });
  const call = () => new Promise((r) => { const id = ++seq; waiting.set(id, r); p.ping(id); });
  window.__runBench = async (n) => {
    const times = [];
    for (let i = 0; i < 50; i++) await call();
    for (let i = 0; i < n; i++) { const t = performance.now(); await call(); times.push(performance.now() - t); }
    return times;
  };
  window.__ready = true;
});
</script></body></html>)";

struct Stats {
    double p50, p99, mean;
};

// The page clock is coarse (0.1 ms), so the mean over all calls is printed too.
Stats stats_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * v.size()))]; };
    double sum = 0;
    for (double x : v) sum += x;
    return {at(0.5), at(0.99), sum / v.size()};
}

// Starts the loop in the page, then polls for its result (runJavaScript does not await).
void run_in_page(QWebEnginePage* page, int n, std::function<void(std::vector<double>)> done) {
    page->runJavaScript(QString("window.__out = null; window.__runBench(%1).then(t => window.__out "
                                "= JSON.stringify(t));")
                            .arg(n));
    auto* timer = new QTimer(page);
    QObject::connect(timer, &QTimer::timeout, page, [page, timer, done] {
        page->runJavaScript("window.__out", [timer, done](const QVariant& v) {
            if (v.isNull() || !timer->isActive()) return;
            timer->stop();
            timer->deleteLater();
            auto arr = json::parse(v.toString().toStdString());
            done(arr.get<std::vector<double>>());
        });
    });
    timer->start(20);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "roundtrip";
    const int n = 1000;
    if (mode == "startup-bare") {
        // What the program's main window is, without the program: a frameless window of the
        // same size showing a static page at once. Timed from outside (x_watch).
        QApplication app(argc, argv);
        QWebEngineView view;
        view.setWindowFlag(Qt::FramelessWindowHint);
        view.resize(1080, 752);
        view.load(QUrl("qrc:/renderer/startup.html"));
        view.show();
        return app.exec();
    }
    cmd::register_command("bench_echo", cmd::Kind::Sync,
                          [](const fw::Invoke&) -> Result<json> { return nullptr; });
    fw::App& app = fw::App::instance();
    fw::AppConfig cfg;
    cfg.product_name = "bench";
    cfg.csp = "default-src 'self'; script-src 'self'";
    fw::WindowConfig w;
    w.label = "main";
    w.page = "index.html";
    w.visible = false;
    cfg.windows.push_back(w);
    app.set_config(cfg);
    app.set_invoke_handler(cmd::invoke_handler);
    QWebEngineView* bare = nullptr;
    Pinger pinger;
    QWebChannel channel;
    app.set_setup([&](fw::App& a) -> Result<void> {
        auto* view = a.window("main")->views().front();
        QObject::connect(view, &QWebEngineView::loadFinished, [&, view] {
            run_in_page(view->page(), n, [&](std::vector<double> framework) {
                bare = new QWebEngineView();
                channel.registerObject("pinger", &pinger);
                bare->page()->setWebChannel(&channel);
                QObject::connect(bare, &QWebEngineView::loadFinished, [&, framework] {
                    QTimer::singleShot(200, [&, framework] {
                        run_in_page(bare->page(), n, [&, framework](std::vector<double> raw) {
                            Stats f = stats_of(framework), b = stats_of(raw);
                            printf(
                                "command round trip (%d calls): p50 %.3f ms  p99 %.3f ms  mean "
                                "%.3f ms\n",
                                n, f.p50, f.p99, f.mean);
                            printf(
                                "bare QWebChannel    (%d calls): p50 %.3f ms  p99 %.3f ms  mean "
                                "%.3f ms\n",
                                n, b.p50, b.p99, b.mean);
                            printf("ratio p50 %.2fx  p99 %.2fx  mean %.2fx (target p50 <= 1.5x)\n",
                                   f.p50 / b.p50, f.p99 / b.p99, f.mean / b.mean);
                            fflush(stdout);
                            delete bare;
                            a.exit(0);
                        });
                    });
                });
                bare->setHtml(kBarePage, QUrl("qrc:/"));
            });
        });
        return {};
    });
    return app.run(argc, argv, nullptr);
}

#include "ipc_bench.moc"
