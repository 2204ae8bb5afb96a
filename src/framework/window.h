#pragma once
// A top-level window of the program, known by its label, holding one or more web views.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"

class QVBoxLayout;
class QWebEngineProfile;

namespace fw {

class WebView;

// A monitor in physical pixels.
struct Monitor {
    int x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
};
std::vector<Monitor> available_monitors();
// The work area (screen less panels) of the monitor under the mouse pointer, else of the
// primary one, in physical pixels; none without a screen.
std::optional<Monitor> work_area_under_cursor();

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Unfocused, Moved, Resized };

struct WindowEvent {
    WindowEventKind kind;
    bool close_prevented = false;
    void prevent_close() { close_prevented = true; }
};

class Window : public QWidget {
    Q_OBJECT
  public:
    Window(const WindowConfig& cfg);
    ~Window() override;

    const std::string& label() const { return label_; }
    // Adds a web view below the existing ones; `stretch` 0 keeps its fixed height.
    WebView* add_view(const std::string& label, QWebEngineProfile* profile, bool app_origin,
                      int stretch = 1);
    const std::vector<WebView*>& views() const { return views_; }

    // Moves the window with the pointer while the first button stays down; false when it is
    // already up.
    bool start_drag();
    // Maximised or back, also without a window manager to do it.
    void toggle_maximized();
    bool maximized() const;
    void show_without_activating();
    // Lays the window out and lets its pages draw while it stays off the screen (unmapped), so
    // that showing it later puts a finished picture up at once. Showing or hiding it ends this.
    void draw_unmapped();
    bool drawing_unmapped() const { return unmapped_; }
    void setVisible(bool visible) override;
    void set_skip_taskbar(bool skip);
    void unminimize();
    void focus();
    // Lets every mouse event pass through to the windows below (an empty input shape on X11).
    bool set_ignore_cursor_events(bool ignore);

    // Geometry in physical pixels: outer = the whole window, inner = its client area.
    QPoint outer_position() const;
    QSize inner_size() const;
    QSize outer_size() const;
    void set_outer_position(QPoint physical);
    void set_inner_size(QSize physical);
    // The monitor holding the window's centre, else the one the system assigned it.
    std::optional<Monitor> current_monitor() const;
    // A frameless window has no borders to resize it by: a press this close to an edge resizes
    // it instead of reaching the page. 0 turns it off.
    void set_edge_resize(int margin);

  protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* e) override;
    bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

  private:
    void notify(WindowEventKind kind);
    Qt::Edges edges_at(QPoint global) const;
    void show_edge_cursor(Qt::Edges edges);
    bool grab_while_pressed();
    void end_pointer_follow();

    std::string label_;
    QVBoxLayout* layout_;
    std::vector<WebView*> views_;
    bool dragging_ = false;
    QPoint drag_offset_;
    int edge_margin_ = 0;
    Qt::Edges resizing_;  // edges being dragged by our own resize
    Qt::Edges cursor_edges_;
    QRect resize_start_;
    QPoint resize_origin_;
    bool passthrough_ = false;
    bool own_maximized_ = false;   // maximised by us, with no window manager running
    bool unmapped_ = false;        // shown to its pages but not on the screen
    bool background_set_ = false;  // the X server paints its last picture until it is drawn
    QRect normal_geometry_;
};

}  // namespace fw
