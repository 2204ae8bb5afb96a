// Page-to-program round trips: a trivial sync command through the page object and the
// dispatcher, next to a bare QWebChannel call measured in the same run. Also the bare window
// that the program's start-up is compared with.
// Run under X (scripts/bench.sh): ipc_bench roundtrip | ipc_bench startup-bare
#include <QApplication>
#include <QQuickWindow>
#include <QTimer>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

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
  window.__runBench = async (batches, per) => {
    const times = [];
    for (let i = 0; i < 20; i++) await call();
    for (let b = 0; b < batches; b++) {
      const t = performance.now();
      for (let i = 0; i < per; i++) await call();
      times.push((performance.now() - t) / per);
    }
    return times;
  };
  window.__ready = true;
});
</script></body></html>)";

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Starts the batches in the page, then polls for their result (runJavaScript does not await).
void run_in_page(QWebEnginePage* page, int batches, int per,
                 std::function<void(std::vector<double>)> done) {
    page->runJavaScript(QString("window.__out = null; window.__runBench(%1, %2).then(t => "
                                "window.__out = JSON.stringify(t));")
                            .arg(batches)
                            .arg(per));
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

struct Figures {
    std::vector<double> framework, bare;
};

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "roundtrip";
    if (mode == "startup-bare") {
        // What the program's main window is, without the program: a frameless window of the
        // same size showing a static page at once. Timed from outside (x_watch).
        // --no-gl: drawn without OpenGL, as the program is when Chromium has no GPU.
        const bool no_gl = argc > 2 && std::string(argv[2]) == "--no-gl";
        if (no_gl) qputenv("QT_XCB_GL_INTEGRATION", "none");
        QApplication app(argc, argv);
        if (no_gl) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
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

    // Rounds alternate which of the two goes first; a round is a few batches of calls on each,
    // and a batch's time per call is one figure (the page clock is too coarse for one call).
    // The first half of the rounds runs with both windows hidden, the second with both shown.
    constexpr int kRounds = 12, kBatches = 5, kPer = 100;
    QWebEngineView* bare = nullptr;
    QWebEnginePage* fw_page = nullptr;
    Pinger pinger;
    QWebChannel channel;
    std::array<Figures, 2> figures;  // hidden, shown
    std::function<void(int)> round = [&](int r) {
        if (r == kRounds) {
            const char* names[] = {"hidden windows", "shown windows"};
            for (int k = 0; k < 2; ++k) {
                double f = median(figures[k].framework), b = median(figures[k].bare);
                printf(
                    "%s: command round trip %.4f ms, bare QWebChannel %.4f ms per call (medians "
                    "of %zu batches of %d), ratio %.2fx (target <= 1.5x)\n",
                    names[k], f, b, figures[k].framework.size(), kPer, f / b);
            }
            fflush(stdout);
            delete bare;
            app.exit(0);
            return;
        }
        const bool shown = r >= kRounds / 2;
        if (r == kRounds / 2) {
            app.window("main")->show();
            bare->show();
        }
        const bool framework_first = r % 2 == 0;
        QWebEnginePage* first = framework_first ? fw_page : bare->page();
        QWebEnginePage* second = framework_first ? bare->page() : fw_page;
        run_in_page(first, kBatches, kPer, [&, r, shown, second, framework_first](auto a) {
            run_in_page(second, kBatches, kPer, [&, r, shown, a, framework_first](auto b) {
                const auto& f = framework_first ? a : b;
                const auto& raw = framework_first ? b : a;
                Figures& fig = figures[shown ? 1 : 0];
                fig.framework.insert(fig.framework.end(), f.begin(), f.end());
                fig.bare.insert(fig.bare.end(), raw.begin(), raw.end());
                round(r + 1);
            });
        });
    };
    app.set_setup([&](fw::App& a) -> Result<void> {
        auto* view = a.window("main")->views().front();
        QObject::connect(view, &QWebEngineView::loadFinished, [&, view] {
            if (bare) return;
            fw_page = view->page();
            bare = new QWebEngineView();
            bare->resize(800, 600);
            channel.registerObject("pinger", &pinger);
            bare->page()->setWebChannel(&channel);
            QObject::connect(bare, &QWebEngineView::loadFinished,
                             [&] { QTimer::singleShot(200, [&] { round(0); }); });
            bare->setHtml(kBarePage, QUrl("qrc:/"));
        });
        return {};
    });
    return app.run(argc, argv, nullptr);
}

#include "ipc_bench.moc"
