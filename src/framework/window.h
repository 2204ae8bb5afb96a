#pragma once
// A top-level window of the program, known by its label, holding one or more web views.
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "config.h"

class QVBoxLayout;
class QWebEngineProfile;

namespace fw {

class WebView;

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

    bool start_drag();
    void show_without_activating();
    void set_skip_taskbar(bool skip);
    void unminimize();
    void focus();

  protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

  private:
    void notify(WindowEventKind kind);

    std::string label_;
    QVBoxLayout* layout_;
    std::vector<WebView*> views_;
};

}  // namespace fw
