#pragma once
// The file-open dialog on Qt's own dialog, shown by the main thread.
#include <memory>

#include "file_dialog.h"

namespace fw {

std::shared_ptr<platform::FileDialog> make_qt_file_dialog();

// Qt's pattern list for one filter: "{name} (*.a *.b)".
std::string qt_name_filter(const std::string& name, const std::vector<std::string>& extensions);

}  // namespace fw
