/*
 * Puts icons in the notification area and routes their clicks and menu choices to the handlers
 * given at creation. Trays are kept in one table by id, which creation fills and a tray's
 * destruction empties again. The application object owns the trays, but their icons and menus are
 * already deleted when the event loop is about to quit.
 */
#include "tray.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <map>

namespace fw {

namespace {
std::map<std::string, Tray*>& trays() {
    // Never freed: trays are children of the application object and still erase themselves here if
    // it is destroyed late in the program's exit.
    static auto* m = new std::map<std::string, Tray*>();
    return *m;
}
}  // namespace

Tray::Tray(std::string id, MenuHandler on_menu, IconHandler on_icon)
    : QObject(qApp),
      id_(std::move(id)),
      on_menu_(std::move(on_menu)),
      on_icon_(std::move(on_icon)) {}

Result<Tray*> Tray::create(std::string id, const QString& tooltip, const QIcon& icon,
                           const std::vector<TrayEntry>& menu, MenuHandler on_menu,
                           IconHandler on_icon) {
    if (!qApp) return Err("the application is not running");
    if (trays().count(id)) return Err("a tray icon with id `" + id + "` already exists");
    auto* t = new Tray(id, std::move(on_menu), std::move(on_icon));
    t->menu_ = new QMenu();
    t->set_menu(menu);
    t->icon_ = new QSystemTrayIcon(t);
    t->icon_->setIcon(icon);
    t->icon_->setToolTip(tooltip);
    t->icon_->setContextMenu(t->menu_);
    connect(t->icon_, &QSystemTrayIcon::activated, t, [t](QSystemTrayIcon::ActivationReason r) {
        if (!t->on_icon_) return;
        switch (r) {
            case QSystemTrayIcon::Trigger:
                t->on_icon_(TrayIconEvent::LeftClick);
                break;
            case QSystemTrayIcon::Context:
                t->on_icon_(TrayIconEvent::RightClick);
                break;
            case QSystemTrayIcon::MiddleClick:
                t->on_icon_(TrayIconEvent::MiddleClick);
                break;
            case QSystemTrayIcon::DoubleClick:
                t->on_icon_(TrayIconEvent::DoubleClick);
                break;
            default:
                break;
        }
    });
    // Emitted from QObject's destructor, when the tray's own members are gone, so the handler
    // carries its own copy of the id.
    connect(t, &QObject::destroyed, [id] { trays().erase(id); });
    // The embedded icon is a widget: it must go while the event loop still runs, not in the
    // application's destructor.
    connect(qApp, &QCoreApplication::aboutToQuit, t, [t] {
        // The icon goes before the menu it uses. The null menu_ then makes a later set_menu do
        // nothing.
        delete t->icon_;
        t->icon_ = nullptr;
        delete t->menu_;
        t->menu_ = nullptr;
    });
    t->icon_->show();
    trays()[id] = t;
    return t;
}

Tray* Tray::get(const std::string& id) {
    auto it = trays().find(id);
    return it == trays().end() ? nullptr : it->second;
}

void Tray::set_menu(const std::vector<TrayEntry>& menu) {
    if (!menu_) return;
    // Clearing deletes the old actions and with them their connections. The QMenu itself stays, so
    // the icon keeps its context menu.
    menu_->clear();
    for (const auto& e : menu) {
        if (e.id.empty()) {
            menu_->addSeparator();
            continue;
        }
        QAction* a = menu_->addAction(QString::fromStdString(e.text));
        a->setData(QString::fromStdString(e.id));
        connect(a, &QAction::triggered, this, [this, id = e.id] {
            if (on_menu_) on_menu_(id);
        });
    }
}

bool Tray::host_available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

}  // namespace fw
