#pragma once
// The system's file-open dialog, behind an interface so that tests can answer for the user.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class FileDialog {
  public:
    virtual ~FileDialog() = default;
    // Blocks the calling thread (never the main one) until the user picks a file or cancels.
    // One filter, named `filter_name`, offering the extensions (without dots). None: cancelled
    // or not shown.
    virtual std::optional<std::string> open_file(const std::string& filter_name,
                                                 const std::vector<std::string>& extensions) = 0;
};

// The dialog in use; none until the program installs one.
std::shared_ptr<FileDialog> file_dialog();
void set_file_dialog(std::shared_ptr<FileDialog> dialog);

}  // namespace platform
