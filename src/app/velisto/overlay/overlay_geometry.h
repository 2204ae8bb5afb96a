#pragma once
// Where the overlay goes: the saved place checked against the monitors, and the default spot at
// the bottom centre. Pure functions over given rectangles, all in physical pixels.
#include <cstdint>
#include <optional>
#include <vector>

#include "json.h"

struct OverlayGeometry {
    std::int32_t x = 0, y = 0, w = 0, h = 0;  // outer position, inner size
    bool operator==(const OverlayGeometry&) const = default;
};

struct ScreenRect {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    double scale = 1.0;
};

struct ScreenPoint {
    std::int32_t x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

inline constexpr std::int32_t kOverlayMinWidth = 200;
inline constexpr std::int32_t kOverlayMinHeight = 60;
inline constexpr double kOverlayBottomMargin = 80.0;  // logical pixels above the monitor's edge

// The saved `overlayPos` when it may be used on these monitors: four integers, big enough,
// centred on one of them. An empty monitor list means the list could not be had.
std::optional<OverlayGeometry> usable_saved_geometry(const json& saved,
                                                     const std::vector<ScreenRect>& monitors);

// Top-left corner that puts a window of this outer size at the bottom centre of the monitor.
ScreenPoint bottom_centre(const ScreenRect& monitor, std::int32_t outer_w, std::int32_t outer_h);

// {x, y, w, h} as stored in the settings.
json overlay_geometry_json(const OverlayGeometry& g);

// The settings patch that stores `now`, or none when `stored` already holds it.
std::optional<json> overlay_geometry_patch(const std::optional<json>& stored,
                                           const OverlayGeometry& now);

// The overlay page's look (`OverlaySettings`), merged over its defaults as the page does.
struct OverlayLook {
    double font_size = 26;
    bool show_source = true;
    int max_lines = 2;
};
OverlayLook overlay_look(const json& stored);

// Inner height (logical pixels) that shows `look`'s lines whole, one of them over two lines:
// 180 for the default look, and in proportion for others.
int overlay_height_for(const OverlayLook& look);
