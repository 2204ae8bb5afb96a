#pragma once
// The practice store's page commands: translator settings, sessions, sentences, attempts.

namespace db {

// Registers every command of the store; called once from run().
void register_practice_commands();

}  // namespace db
