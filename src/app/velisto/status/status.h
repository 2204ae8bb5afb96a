#pragma once
// One look at what the program is doing: capture, overlay, outside tools, the practice store
// and the older database's import. Built anew on every call.
#include <chrono>

#include "json.h"
#include "result.h"

// `StatusSnapshot`: audio, overlay, tools, dbPath, oldDb, oldDbError, test, in that order.
json status_snapshot();

// Kills every running media preparation and gives the workers up to `grace` to end on the
// current store (their rows marked, their events sent).
void stop_media_preparations(std::chrono::milliseconds grace);

// vl_import_old: the import after the running preparations are stopped; a worker still running
// after `grace` is disowned under the store's lock, so it never writes into the new store.
// Answers a fresh snapshot.
Result<json> import_old(std::chrono::milliseconds grace);

// Registers vl_status and vl_import_old.
void register_status_commands();
