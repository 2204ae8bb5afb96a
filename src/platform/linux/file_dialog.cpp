#include "file_dialog.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mu;
std::shared_ptr<FileDialog>& slot() {
    static auto* d = new std::shared_ptr<FileDialog>();
    return *d;
}
}  // namespace

std::shared_ptr<FileDialog> file_dialog() {
    std::lock_guard lk(g_mu);
    return slot();
}

void set_file_dialog(std::shared_ptr<FileDialog> dialog) {
    std::lock_guard lk(g_mu);
    slot() = std::move(dialog);
}

}  // namespace platform
