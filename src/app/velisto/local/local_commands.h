#pragma once
// Holding and letting go of the local model server from the pages.
#include <atomic>
#include <functional>

#include "json.h"
#include "result.h"

namespace velisto::local {

// Set while a live translation holds the server; a release from elsewhere then waits.
std::atomic<bool>& live_flag();

// The blocking body of vl_local_ensure: announces "starting", then "ready" or "error".
Result<std::string> ensure_local_engine(bool live);

// Registers the commands, gives vl_stop its hooks and the exit its sidecar step.
void register_local_commands(std::function<void()>& shutdown_sidecar_hook);

}  // namespace velisto::local
