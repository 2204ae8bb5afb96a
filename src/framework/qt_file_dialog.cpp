/*
 * Lets a worker thread ask the user for one file and blocks it until the answer is there. The
 * dialog lives on the main thread; the two sides share a reference-counted State whose promise
 * carries the path, or nothing when the user cancels. open_file must be called off the main
 * thread, since its wait would otherwise stop the event loop that the dialog runs on.
 */
#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>
#include <future>

#include "file_dialog.h"
#include "main_thread.h"
#include "qt_file_dialog.h"

namespace fw {

namespace {

class QtFileDialog : public platform::FileDialog {
  public:
    std::optional<std::string> open_file(const std::string& filter_name,
                                         const std::vector<std::string>& extensions) override {
        struct State {
            std::promise<std::optional<std::string>> done;
            std::atomic<bool> settled{false};
            // Several signals can report the end of one dialog, and a second set_value on a
            // promise throws; the exchange lets just the first caller through.
            void settle(std::optional<std::string> v) {
                if (!settled.exchange(true)) done.set_value(std::move(v));
            }
        };
        auto st = std::make_shared<State>();
        auto fut = st->done.get_future();
        QString filter = QString::fromStdString(qt_name_filter(filter_name, extensions));
        // Shown without an owner and modal to nothing: the pages stay live, and several
        // pickers may be open at once.
        run_on_main([st, filter] {
            auto* dlg = new QFileDialog(nullptr);
            dlg->setAttribute(Qt::WA_DeleteOnClose);
            dlg->setFileMode(QFileDialog::ExistingFile);
            dlg->setAcceptMode(QFileDialog::AcceptOpen);
            dlg->setNameFilter(filter);
            dlg->setWindowModality(Qt::NonModal);
            QObject::connect(dlg, &QFileDialog::finished, dlg, [st, dlg](int result) {
                QStringList files = dlg->selectedFiles();
                if (result == QDialog::Accepted && !files.isEmpty())
                    st->settle(files.first().toStdString());
                else
                    st->settle(std::nullopt);
            });
            // Covers a dialog destroyed without finished having fired, which would leave the
            // waiting thread with no answer. After a normal finish this call changes nothing.
            QObject::connect(dlg, &QObject::destroyed, [st] { st->settle(std::nullopt); });
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, dlg, &QDialog::reject);
            dlg->show();
            dlg->raise();
            dlg->activateWindow();
        });
        // The event loop may end with the dialog open: give up then instead of hanging.
        while (fut.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (!QCoreApplication::instance() || QCoreApplication::closingDown())
                return std::nullopt;
        }
        return fut.get();
    }
};

}  // namespace

// Extensions come without a dot: "Audio" with wav and mp3 gives "Audio (*.wav *.mp3)". An empty
// list gives "Audio ()".
std::string qt_name_filter(const std::string& name, const std::vector<std::string>& extensions) {
    std::string out = name + " (";
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        if (i) out += ' ';
        out += "*." + extensions[i];
    }
    return out + ")";
}

std::shared_ptr<platform::FileDialog> make_qt_file_dialog() {
    return std::make_shared<QtFileDialog>();
}

}  // namespace fw
