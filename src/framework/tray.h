#pragma once
// The notification-area icon with its menu. Without a tray host (a bare X server) the icon is
// simply not visible; that is no failure.
#include <QIcon>
#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "result.h"

class QMenu;
class QSystemTrayIcon;

namespace fw {

struct TrayEntry {
    std::string id;  // empty: a separator
    std::string text;
};

enum class TrayIconEvent { LeftClick, RightClick, MiddleClick, DoubleClick };

class Tray : public QObject {
    Q_OBJECT
  public:
    using MenuHandler = std::function<void(const std::string& id)>;
    using IconHandler = std::function<void(TrayIconEvent)>;

    // Main thread, once the application exists.
    static Result<Tray*> create(std::string id, const QString& tooltip, const QIcon& icon,
                                const std::vector<TrayEntry>& menu, MenuHandler on_menu,
                                IconHandler on_icon);
    static Tray* get(const std::string& id);

    void set_menu(const std::vector<TrayEntry>& menu);
    // True when a tray host shows the icon.
    static bool host_available();
    const std::string& id() const { return id_; }
    QMenu* menu() const { return menu_; }

  private:
    Tray(std::string id, MenuHandler on_menu, IconHandler on_icon);
    std::string id_;
    QSystemTrayIcon* icon_ = nullptr;
    QMenu* menu_ = nullptr;
    MenuHandler on_menu_;
    IconHandler on_icon_;
};

}  // namespace fw
