#include "window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "app.h"
#include "webview.h"

namespace fw {

namespace {

// Qt places each screen at its native origin and scales sizes and offsets within it.
double scale_of(const QScreen* s) {
    return s ? s->devicePixelRatio() : 1.0;
}
QPoint origin_of(const QScreen* s) {
    return s ? s->geometry().topLeft() : QPoint();
}
QPoint to_physical(const QScreen* s, QPoint logical) {
    QPoint o = origin_of(s);
    return o + (logical - o) * scale_of(s);
}
QPoint to_logical(const QScreen* s, QPoint physical) {
    QPoint o = origin_of(s);
    return o + (physical - o) / scale_of(s);
}

Monitor monitor_of(const QScreen* s) {
    QRect g = s->geometry();
    double scale = scale_of(s);
    return {g.x(), g.y(), int(g.width() * scale + 0.5), int(g.height() * scale + 0.5), scale};
}

}  // namespace

std::vector<Monitor> available_monitors() {
    std::vector<Monitor> out;
    for (const QScreen* s : QGuiApplication::screens()) out.push_back(monitor_of(s));
    return out;
}

Window::Window(const WindowConfig& cfg) : QWidget(nullptr), label_(cfg.label) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    Qt::WindowFlags flags = Qt::Window;
    if (!cfg.decorations) flags |= Qt::FramelessWindowHint;
    if (cfg.always_on_top) flags |= Qt::WindowStaysOnTopHint;
    if (!cfg.accept_focus) flags |= Qt::WindowDoesNotAcceptFocus;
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
    if (w && w->startSystemMove()) return true;
    // No window manager to move it (a bare X server): follow the pointer ourselves until the
    // button is released.
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) return false;
    dragging_ = true;
    drag_offset_ = QCursor::pos() - pos();
    grabMouse();
    return true;
}

void Window::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return QWidget::mouseMoveEvent(e);
    move(e->globalPosition().toPoint() - drag_offset_);
}

void Window::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_) return QWidget::mouseReleaseEvent(e);
    dragging_ = false;
    releaseMouse();
}

bool Window::set_ignore_cursor_events(bool ignore) {
    if (!windowHandle()) create();
    QWindow* w = windowHandle();
    if (!w) return false;
    // Changed on the native window only: QWidget::setWindowFlag would hide and rebuild it.
    overrideWindowFlags(ignore ? windowFlags() | Qt::WindowTransparentForInput
                               : windowFlags() & ~Qt::WindowTransparentForInput);
    w->setFlag(Qt::WindowTransparentForInput, ignore);
    return true;
}

QPoint Window::outer_position() const {
    return to_physical(screen(), frameGeometry().topLeft());
}

QSize Window::inner_size() const {
    return size() * scale_of(screen());
}

QSize Window::outer_size() const {
    return frameGeometry().size() * scale_of(screen());
}

void Window::set_outer_position(QPoint physical) {
    const QScreen* s = QGuiApplication::screenAt(physical);
    move(to_logical(s ? s : screen(), physical));
}

void Window::set_inner_size(QSize physical) {
    resize(physical / scale_of(screen()));
}

std::optional<Monitor> Window::current_monitor() const {
    const QScreen* s = QGuiApplication::screenAt(frameGeometry().center());
    if (!s) s = screen();
    if (!s) return std::nullopt;
    return monitor_of(s);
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
