#pragma once
// One look at what the program is doing: capture, overlay, outside tools, the practice store
// and the older database's import. Built anew on every call.
#include <chrono>

#include "json.h"
#include "result.h"

// `StatusSnapshot`: audio, overlay, tools, dbPath, oldDb, oldDbError, test, in that order.
json status_snapshot();

// Kills every running media preparation and waits up to `grace` for their workers to end, so
// none of them writes into a store that has been replaced meanwhile.
Result<void> stop_media_preparations(std::chrono::milliseconds grace);

// Registers vl_status and vl_import_old.
void register_status_commands();
