#pragma once
// One running program per user: a later start hands over to the first and ends.
#include <functional>
#include <string>
#include <vector>

namespace fw {

// The local socket's name, from the application identifier and the user.
std::string single_instance_name(const std::string& identifier);

// Main thread, once the application exists. True when this process is the first: it then
// listens and calls `on_second` (main thread) for each later start, with that start's
// arguments and working folder. False when another instance answered and was told.
bool acquire_single_instance(
    const std::string& name,
    std::function<void(std::vector<std::string> args, std::string cwd)> on_second);

}  // namespace fw
