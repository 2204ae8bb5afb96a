#pragma once
// Registers vl_create_token.
void register_realtime_commands();
