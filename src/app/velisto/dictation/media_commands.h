#pragma once
// The page commands of media lessons: preparing, listing, reviewing, cancelling, deleting,
// and the audio clip of one segment.
#include <functional>

// Registers the commands and installs the exit step that kills running preparations.
void register_media_commands(std::function<void()>& kill_media_jobs_hook);
