/*
 * Holds the overlay's arithmetic and JSON checks, with no window calls and no shared state. On the
 * way in, usable_saved_geometry and overlay_look turn stored settings into checked values; on the
 * way out, overlay_geometry_patch produces a settings change if the place differs from the stored
 * one. overlay_height_for turns a look into a window height, and bottom_centre gives the place
 * used when no saved one fits.
 */
#include "overlay_geometry.h"

#include <algorithm>
#include <cmath>

#include <limits>

namespace {

// An integer that fits 64 signed bits, kept as its low 32 bits; anything else is refused.
std::optional<std::int32_t> member_i32(const json& obj, const char* key) {
    auto it = obj.find(key);
    // A float is refused even when whole, such as 12.0.
    if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
    std::uint64_t bits;
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        bits = u;
    } else {
        bits = std::uint64_t(it->get<std::int64_t>());
    }
    // 4294967295 becomes -1 here, so the callers' range checks work on the value after the cut.
    return std::int32_t(std::uint32_t(bits));
}

// Wider arithmetic than the values so that a far-off saved place cannot wrap onto a monitor.
bool contains(const ScreenRect& m, std::int64_t px, std::int64_t py) {
    // Right and bottom edges are outside: a monitor at 0 with width 1920 covers 0 to 1919, and
    // 1920 belongs to its neighbour.
    return std::int64_t(m.x) <= px && px < std::int64_t(m.x) + m.width && std::int64_t(m.y) <= py &&
           py < std::int64_t(m.y) + m.height;
}

// JSON value equality: object members in any order, an integer never equal to a float.
bool same_json(const json& a, const json& b) {
    // The library's own comparison calls 1 and 1.0 equal, so the kinds are compared first.
    if (a.is_number_integer() != b.is_number_integer()) return false;
    if (a.is_object() && b.is_object()) {
        // With equal sizes, finding each key of a in b proves that b has no extra ones.
        if (a.size() != b.size()) return false;
        for (const auto& [key, value] : a.items()) {
            auto other = b.find(key);
            if (other == b.end() || !same_json(value, *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same_json(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

}  // namespace

std::optional<OverlayGeometry> usable_saved_geometry(const json& saved,
                                                     const std::vector<ScreenRect>& monitors) {
    if (!saved.is_object()) return std::nullopt;
    auto x = member_i32(saved, "x"), y = member_i32(saved, "y");
    auto w = member_i32(saved, "w"), h = member_i32(saved, "h");
    if (!x || !y || !w || !h) return std::nullopt;
    if (*h < kOverlayMinHeight || *w < kOverlayMinWidth) return std::nullopt;
    // The centre decides, so a window may hang partly off a screen. At x = 1800 with width 960 the
    // centre is 2280, which is off a single 1920-wide monitor.
    std::int64_t cx = std::int64_t(*x) + *w / 2;
    std::int64_t cy = std::int64_t(*y) + *h / 2;
    for (const auto& m : monitors)
        if (contains(m, cx, cy)) return OverlayGeometry{*x, *y, *w, *h};
    return std::nullopt;
}

ScreenPoint bottom_centre(const ScreenRect& monitor, std::int32_t outer_w, std::int32_t outer_h) {
    auto margin = std::int64_t(kOverlayBottomMargin * monitor.scale);
    // Monitor 1920 wide at 0 and window 960 wide: x = 480. A window wider than the monitor sticks
    // out equally on both sides.
    std::int64_t x = monitor.x + (std::int64_t(monitor.width) - outer_w) / 2;
    std::int64_t y = std::int64_t(monitor.y) + monitor.height - outer_h - margin;
    return {std::int32_t(x), std::int32_t(y)};
}

json overlay_geometry_json(const OverlayGeometry& g) {
    json j = json::object();
    j["x"] = g.x;
    j["y"] = g.y;
    j["w"] = g.w;
    j["h"] = g.h;
    return j;
}

std::optional<json> overlay_geometry_patch(const std::optional<json>& stored,
                                           const OverlayGeometry& now) {
    json value = overlay_geometry_json(now);
    // Avoids a settings write when nothing moved. With nothing stored yet, a patch is made.
    if (stored && same_json(*stored, value)) return std::nullopt;
    json app = json::object();
    app["overlayPos"] = std::move(value);
    json patch = json::object();
    patch["app"] = std::move(app);
    return patch;
}

// Fields are checked one by one, so a bad one keeps its default without spoiling the rest.
OverlayLook overlay_look(const json& stored) {
    OverlayLook look;
    if (!stored.is_object()) return look;
    if (auto it = stored.find("fontSize"); it != stored.end() && it->is_number()) {
        double v = it->get<double>();
        if (std::isfinite(v) && v > 0) look.font_size = v;
    }
    if (auto it = stored.find("showSource"); it != stored.end() && it->is_boolean())
        look.show_source = it->get<bool>();
    if (auto it = stored.find("maxLines"); it != stored.end() && it->is_number_integer()) {
        auto v = it->get<std::int64_t>();
        // 250 lines become 100; 0 or a negative count is ignored.
        if (v >= 1) look.max_lines = int(std::min<std::int64_t>(v, 100));
    }
    return look;
}

namespace {

// The page's own measures (overlay.css): a bubble is its padding, the source line and one
// line of translation; the window keeps room for one more translation line.
double overlay_need(const OverlayLook& l) {
    // Limits the font size for the height alone; the look itself keeps the stored value.
    const double fs = std::clamp(l.font_size, 1.0, 400.0);
    const double bubble = fs * (2 * 0.16 + 1.2) + (l.show_source ? fs * 0.58 * 1.25 : 0.0);
    // Font size 20 with the source line and 2 lines: a bubble is 30.4 + 14.5 = 44.9, and the sum
    // is 10 + 89.8 + 4 + 24 = 127.8.
    return 10 + l.max_lines * bubble + (l.max_lines - 1) * 4 + fs * 1.2;
}

}  // namespace

int overlay_height_for(const OverlayLook& look) {
    // Scaled against the default look, which gives 180; a look needing half as much again gets
    // 270. The minimum applies afterwards.
    const double h = 180.0 * overlay_need(look) / overlay_need(OverlayLook{});
    return std::max(kOverlayMinHeight, std::int32_t(std::lround(h)));
}
