#include "x11_window.h"

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fw::x11 {

namespace {

xcb_connection_t* connection() {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root_of(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 1, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The window's ancestors below the root: the frames a window manager put around it.
std::vector<xcb_window_t> frames_of(xcb_connection_t* c, xcb_window_t w) {
    std::vector<xcb_window_t> out;
    for (int depth = 0; depth < 8; ++depth) {
        xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!t) break;
        xcb_window_t parent = t->parent, root = t->root;
        std::free(t);
        if (parent == XCB_WINDOW_NONE || parent == root) break;
        out.push_back(parent);
        w = parent;
    }
    return out;
}

}  // namespace

bool available() {
    return connection() != nullptr;
}

bool window_manager_running() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    if (check == XCB_ATOM_NONE) return false;
    auto cookie = xcb_get_property(c, 0, root_of(c), check, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* r = xcb_get_property_reply(c, cookie, nullptr);
    bool running = r && xcb_get_property_value_length(r) == 4;
    std::free(r);
    return running;
}

bool primary_button_down() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    xcb_query_pointer_reply_t* r =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, root_of(c)), nullptr);
    bool down = r && (r->mask & XCB_BUTTON_MASK_1);
    std::free(r);
    return down;
}

void set_input_passthrough(const QWindow* w, bool passthrough) {
    xcb_connection_t* c = connection();
    if (!c || !w) return;
    auto id = xcb_window_t(w->winId());
    // The window's own shape is Qt's; set it again anyway, since a window manager that copies
    // input shapes to its frame only looks when it changes.
    if (passthrough)
        xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                             id, 0, 0, 0, nullptr);
    for (xcb_window_t f : frames_of(c, id)) {
        if (passthrough)
            xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                 XCB_CLIP_ORDERING_UNSORTED, f, 0, 0, 0, nullptr);
        else
            xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, f, 0, 0, XCB_PIXMAP_NONE);
    }
    xcb_flush(c);
}

bool set_background_picture(const QWindow* w, const QImage& picture) {
    xcb_connection_t* c = connection();
    if (!c || !w || picture.isNull()) return false;
    auto id = xcb_window_t(w->winId());
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
    if (!g) return false;
    const uint8_t depth = g->depth;
    const bool same_size = g->width == picture.width() && g->height == picture.height();
    std::free(g);
    // Only the layout QImage shares with the server: 32 bits a pixel, least significant first.
    const xcb_setup_t* setup = xcb_get_setup(c);
    bool format_ok = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == depth && it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32)
            format_ok = true;
    if (!same_size || (depth != 24 && depth != 32) || !format_ok ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    const QImage img = picture.convertToFormat(depth == 32 ? QImage::Format_ARGB32_Premultiplied
                                                           : QImage::Format_RGB32);
    xcb_pixmap_t pix = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, pix, id, uint16_t(img.width()), uint16_t(img.height()));
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pix, 0, nullptr);
    // In strips that fit one request.
    const size_t stride = size_t(img.bytesPerLine());
    const size_t max_bytes = size_t(xcb_get_maximum_request_length(c)) * 4 - 64;
    const int rows = std::max(1, int(max_bytes / stride));
    for (int y = 0; y < img.height(); y += rows) {
        int n = std::min(rows, img.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pix, gc, uint16_t(img.width()), uint16_t(n), 0,
                      int16_t(y), 0, depth, uint32_t(stride * n), img.constScanLine(y));
    }
    xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXMAP, &pix);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pix);  // the window keeps it while it is the background
    xcb_flush(c);
    return true;
}

void clear_background(const QWindow* w) {
    xcb_connection_t* c = connection();
    if (!c || !w) return;
    uint32_t none = XCB_BACK_PIXMAP_NONE;  // as Qt creates its windows
    xcb_change_window_attributes(c, xcb_window_t(w->winId()), XCB_CW_BACK_PIXMAP, &none);
    xcb_flush(c);
}

bool is_expose_of(const QWindow* w, const QByteArray& event_type, void* message) {
    if (!w || event_type != "xcb_generic_event_t" || !message) return false;
    auto* e = static_cast<xcb_generic_event_t*>(message);
    return (e->response_type & 0x7f) == XCB_EXPOSE &&
           reinterpret_cast<xcb_expose_event_t*>(e)->window == xcb_window_t(w->winId());
}

bool frames_may_have_changed(const QByteArray& event_type, void* message) {
    if (event_type != "xcb_generic_event_t" || !message) return false;
    auto type = static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f;
    return type == XCB_REPARENT_NOTIFY || type == XCB_MAP_NOTIFY || type == XCB_CONFIGURE_NOTIFY;
}

}  // namespace fw::x11
