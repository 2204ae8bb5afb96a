#pragma once
// Waiting until a window's web content covers it, so it is not shown as an empty frame.
#include <string>

// Returns when the first web view's drawing surface of window `label` fills the window (within
// 2 pixels), or after about 1.5 seconds. With `page_ready`, a window drawn off the screen must
// also have drawn a frame since its page marked itself data-ready (for pages that send no
// ui_ready and fill themselves in after their load). Blocks: call from a worker thread, never
// the main one.
void wait_content_fill(const std::string& label, bool page_ready = false);
