#include "window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "app.h"
#include "webview.h"

namespace fw {

Window::Window(const WindowConfig& cfg) : QWidget(nullptr), label_(cfg.label) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    Qt::WindowFlags flags = Qt::Window;
    if (!cfg.decorations) flags |= Qt::FramelessWindowHint;
    if (cfg.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (cfg.skip_taskbar) flags |= Qt::Tool;
    setWindowFlags(flags);
    if (cfg.transparent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAutoFillBackground(false);
    }
    if (!cfg.focus) setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QString::fromStdString(cfg.title));
    if (cfg.min_width > 0 || cfg.min_height > 0) setMinimumSize(cfg.min_width, cfg.min_height);
    resize(cfg.width, cfg.height);
    if (!cfg.resizable) setFixedSize(cfg.width, cfg.height);
    if (cfg.center) {
        if (QScreen* s = QGuiApplication::primaryScreen()) {
            QRect a = s->availableGeometry();
            move(a.x() + (a.width() - cfg.width) / 2, a.y() + (a.height() - cfg.height) / 2);
        }
    }
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
}

Window::~Window() = default;

WebView* Window::add_view(const std::string& label, QWebEngineProfile* profile, bool app_origin,
                          int stretch) {
    auto* v = new WebView(label, this, profile, app_origin);
    layout_->addWidget(v, stretch);
    views_.push_back(v);
    return v;
}

bool Window::start_drag() {
    QWindow* w = windowHandle();
    return w && w->startSystemMove();
}

void Window::show_without_activating() {
    bool had = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    show();
    setAttribute(Qt::WA_ShowWithoutActivating, had);
}

void Window::set_skip_taskbar(bool skip) {
    // On X11 a tool window carries _NET_WM_STATE_SKIP_TASKBAR.
    bool visible = isVisible();
    setWindowFlag(Qt::Tool, skip);
    if (visible) show();
}

void Window::unminimize() {
    if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
}

void Window::focus() {
    raise();
    activateWindow();
}

void Window::notify(WindowEventKind kind) {
    WindowEvent ev{kind};
    App::instance().window_event(*this, ev);
}

void Window::closeEvent(QCloseEvent* e) {
    WindowEvent ev{WindowEventKind::CloseRequested};
    App::instance().window_event(*this, ev);
    if (ev.close_prevented) {
        e->ignore();
        return;
    }
    e->accept();
    App::instance().destroy_window(label_);
}

void Window::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange)
        notify(isActiveWindow() ? WindowEventKind::Focused : WindowEventKind::Unfocused);
    QWidget::changeEvent(e);
}

void Window::moveEvent(QMoveEvent* e) {
    QWidget::moveEvent(e);
    notify(WindowEventKind::Moved);
}

void Window::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    notify(WindowEventKind::Resized);
}

}  // namespace fw
