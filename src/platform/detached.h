#pragma once
// Starting a program that outlives the caller: no shell, no wait, no zombie left behind.
#include <string>
#include <tl/expected.hpp>
#include <vector>

namespace platform {

// Starts `program` with `args` (argv[1..]), inheriting the standard streams, the working folder
// and the environment. Fails with the system's error text when it cannot be executed.
tl::expected<void, std::string> spawn_detached(const std::string& program,
                                               const std::vector<std::string>& args);

}  // namespace platform
