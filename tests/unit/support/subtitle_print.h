/*
 * GoogleTest finds these PrintTo overloads by argument type when a comparison fails.
 */
#pragma once
// Readable failure output for cues and segments.
#include <gtest/gtest.h>

#include <ostream>

#include "subtitle.h"

inline void PrintTo(const CueWord& w, std::ostream* os) {
    *os << "{\"" << w.text << "\", " << w.start_ms << ", " << w.end_ms << "}";
}
// The words go through PrintToString, which prints the list using the CueWord overload above.
inline void PrintTo(const Cue& c, std::ostream* os) {
    *os << "{\"" << c.text << "\", " << testing::PrintToString(c.words) << ", " << c.start_ms
        << ", " << c.end_ms << "}";
}
inline void PrintTo(const Segment& s, std::ostream* os) {
    *os << "{\"" << s.text << "\", " << s.start_ms << ", " << s.end_ms << "}";
}
