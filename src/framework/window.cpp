#include "window.h"

#include <algorithm>

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "app.h"
#include "webview.h"
#include "x11_window.h"

namespace fw {

namespace {

constexpr int kFramelessEdgeMargin = 6;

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

std::optional<Monitor> work_area_under_cursor() {
    const QScreen* s = QGuiApplication::screenAt(QCursor::pos());
    if (!s) s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    const QRect a = s->availableGeometry();
    const QPoint p = to_physical(s, a.topLeft());
    const double scale = scale_of(s);
    return Monitor{p.x(), p.y(), int(a.width() * scale + 0.5), int(a.height() * scale + 0.5),
                   scale};
}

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
    // Without a frame there are no borders to resize it by: its own edges do it.
    if (!cfg.decorations && cfg.resizable) set_edge_resize(kFramelessEdgeMargin);
}

Window::~Window() = default;

WebView* Window::add_view(const std::string& label, QWebEngineProfile* profile, bool app_origin,
                          int stretch) {
    auto* v = new WebView(label, this, profile, app_origin);
    layout_->addWidget(v, stretch);
    views_.push_back(v);
    return v;
}

// Moving and resizing are done here rather than handed to a window manager: a press already
// released when the manager's move begins (a quick click) would leave the window following the
// pointer until the next click.
bool Window::grab_while_pressed() {
    auto held = [] {
        return x11::available() ? x11::primary_button_down()
                                : bool(QGuiApplication::mouseButtons() & Qt::LeftButton);
    };
    if (!held()) return false;
    grabMouse();
    // Released between the check and the grab: no release event would end the follow.
    if (!held()) {
        releaseMouse();
        return false;
    }
    return true;
}

void Window::end_pointer_follow() {
    dragging_ = false;
    resizing_ = {};
    releaseMouse();
    show_edge_cursor({});
}

bool Window::start_drag() {
    if (dragging_ || resizing_ || maximized()) return false;
    if (!grab_while_pressed()) return false;
    dragging_ = true;
    drag_offset_ = QCursor::pos() - pos();
    return true;
}

void Window::mouseMoveEvent(QMouseEvent* e) {
    QPoint g = e->globalPosition().toPoint();
    if ((dragging_ || resizing_) && !(e->buttons() & Qt::LeftButton)) {
        end_pointer_follow();
    } else if (dragging_) {
        move(g - drag_offset_);
    } else if (resizing_) {
        QRect r = resize_start_;
        QPoint d = g - resize_origin_;
        QSize min = minimumSize().expandedTo({1, 1});
        // QRect's right and bottom are inclusive.
        if (resizing_ & Qt::LeftEdge)
            r.setLeft(std::min(r.left() + d.x(), r.right() - min.width() + 1));
        if (resizing_ & Qt::RightEdge)
            r.setRight(std::max(r.right() + d.x(), r.left() + min.width() - 1));
        if (resizing_ & Qt::TopEdge)
            r.setTop(std::min(r.top() + d.y(), r.bottom() - min.height() + 1));
        if (resizing_ & Qt::BottomEdge)
            r.setBottom(std::max(r.bottom() + d.y(), r.top() + min.height() - 1));
        setGeometry(r);
    } else {
        QWidget::mouseMoveEvent(e);
    }
}

void Window::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_ && !resizing_) return QWidget::mouseReleaseEvent(e);
    end_pointer_follow();
}

void Window::toggle_maximized() {
    if (x11::available() && !x11::window_manager_running()) {
        if (own_maximized_) {
            own_maximized_ = false;
            setGeometry(normal_geometry_);
        } else if (const QScreen* s = screen()) {
            normal_geometry_ = geometry();
            own_maximized_ = true;
            setGeometry(s->availableGeometry());
        }
        return;
    }
    isMaximized() ? showNormal() : showMaximized();
}

bool Window::maximized() const {
    return own_maximized_ || isMaximized();
}

void Window::set_edge_resize(int margin) {
    if (margin > 0 && edge_margin_ == 0) qApp->installEventFilter(this);
    if (margin <= 0 && edge_margin_ > 0) {
        qApp->removeEventFilter(this);
        show_edge_cursor({});
    }
    edge_margin_ = std::max(margin, 0);
}

Qt::Edges Window::edges_at(QPoint global) const {
    QPoint p = mapFromGlobal(global);
    Qt::Edges edges;
    if (p.x() < edge_margin_) edges |= Qt::LeftEdge;
    if (p.x() >= width() - edge_margin_) edges |= Qt::RightEdge;
    if (p.y() < edge_margin_) edges |= Qt::TopEdge;
    if (p.y() >= height() - edge_margin_) edges |= Qt::BottomEdge;
    return edges;
}

void Window::show_edge_cursor(Qt::Edges edges) {
    if (edges == cursor_edges_) return;
    if (cursor_edges_) QGuiApplication::restoreOverrideCursor();
    cursor_edges_ = edges;
    if (!edges) return;
    bool h = edges & (Qt::LeftEdge | Qt::RightEdge), v = edges & (Qt::TopEdge | Qt::BottomEdge);
    bool main_diag =
        edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
    Qt::CursorShape shape = h && v ? (main_diag ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor)
                            : h    ? Qt::SizeHorCursor
                                   : Qt::SizeVerCursor;
    QGuiApplication::setOverrideCursor(shape);
}

bool Window::eventFilter(QObject* obj, QEvent* e) {
    auto type = e->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove) return false;
    auto* target = qobject_cast<QWidget*>(obj);
    if (!target || target->window() != this || dragging_ || resizing_) return false;
    if (!isVisible() || passthrough_ || maximized()) return false;
    auto* me = static_cast<QMouseEvent*>(e);
    Qt::Edges edges = edges_at(me->globalPosition().toPoint());
    if (type == QEvent::MouseMove) {
        if (me->buttons() == Qt::NoButton) show_edge_cursor(edges);
        return false;
    }
    if (!edges || me->button() != Qt::LeftButton) return false;
    // The press is taken from the page even when it was too quick to start a resize.
    if (!grab_while_pressed()) return true;
    resizing_ = edges;
    resize_start_ = geometry();
    resize_origin_ = me->globalPosition().toPoint();
    return true;
}

bool Window::set_ignore_cursor_events(bool ignore) {
    if (!windowHandle()) create();
    QWindow* w = windowHandle();
    if (!w) return false;
    // Changed on the native window only: QWidget::setWindowFlag would hide and rebuild it.
    overrideWindowFlags(ignore ? windowFlags() | Qt::WindowTransparentForInput
                               : windowFlags() & ~Qt::WindowTransparentForInput);
    w->setFlag(Qt::WindowTransparentForInput, ignore);
    passthrough_ = ignore;
    x11::set_input_passthrough(w, ignore);
    return true;
}

bool Window::nativeEvent(const QByteArray& type, void* message, qintptr* result) {
    // The picture behind the first drawing has done its work once the window is on screen; it
    // must not tile newly exposed parts later.
    if (background_set_ && x11::is_expose_of(windowHandle(), type, message)) {
        background_set_ = false;
        QTimer::singleShot(100, this, [this] {
            if (windowHandle()) x11::clear_background(windowHandle());
        });
    }
    // A window manager builds a new frame each time the window is mapped, and may reset the
    // frame's shape when it resizes it.
    if (passthrough_ && x11::frames_may_have_changed(type, message)) {
        QTimer::singleShot(0, this, [this] {
            if (passthrough_ && windowHandle()) x11::set_input_passthrough(windowHandle(), true);
        });
    }
    return QWidget::nativeEvent(type, message, result);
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

void Window::draw_unmapped() {
    if (isVisible()) return;
    // Qt runs the window as shown (layouts, the views' surfaces, the pages' frames) but does
    // not map it.
    setAttribute(Qt::WA_DontShowOnScreen, true);
    unmapped_ = true;
    QWidget::setVisible(true);
}

void Window::setVisible(bool visible) {
    if (!unmapped_) return QWidget::setVisible(visible);
    unmapped_ = false;
    setAttribute(Qt::WA_DontShowOnScreen, false);
    QWindow* native = windowHandle();
    if (!visible || !native) {
        QWidget::setVisible(false);
        if (visible) QWidget::setVisible(true);
        return;
    }
    // Already shown as far as Qt and the pages know, so QWidget::setVisible would do nothing:
    // showing the native window maps it. Until the program's first drawing after the map
    // reaches the screen, the X server shows the window's background: let that be the picture
    // the window holds now, not an empty frame.
    background_set_ = x11::set_background_picture(native, grab().toImage());
    native->setVisible(true);
    setAttribute(Qt::WA_WState_ExplicitShowHide);  // as QWidget::setVisible marks it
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
