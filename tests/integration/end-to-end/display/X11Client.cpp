/*
 * Asks the X server about windows over one Xlib connection, opened when the object is built and
 * closed when it goes, and returns the answers as plain values. mappedWindowOf turns a process id
 * into the window id that the other calls take. It relies on geometry for the mapped state, as
 * capture does for the size. A Screenshot owns its copied pixels, so counting colours or saving a
 * PNG needs no further word from the server.
 */
#include "X11Client.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <set>

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelo::test {

std::size_t Screenshot::colours(int x, int y, int w, int h) const
{
    std::set<std::uint32_t> seen;
    // The rectangle is clipped at the right and bottom edges: in a shot 100 wide, x = 90 and w =
    // 20 read columns 90 to 99. Nothing clips at the left or top, so x and y must not be negative.
    for (int row = y; row < y + h && row < height; ++row) {
        for (int column = x; column < x + w && column < width; ++column)
            seen.insert(at(column, row));
    }
    return seen.size();
}

void Screenshot::savePng(const std::filesystem::path& file) const
{
    std::filesystem::create_directories(file.parent_path());
    std::vector<guchar> rgb;
    rgb.reserve(pixels.size() * 3);
    for (const auto pixel : pixels) {
        // The cast keeps the low eight bits after each shift: 0x123456 gives 0x12, 0x34 and 0x56,
        // the byte order GdkPixbuf expects.
        rgb.push_back(guchar(pixel >> 16));
        rgb.push_back(guchar(pixel >> 8));
        rgb.push_back(guchar(pixel));
    }
    // The pixbuf borrows the buffer and has no destroy function, so rgb must stay alive and
    // unresized until the image is released. Rows are packed without padding, hence the stride of
    // width * 3.
    GdkPixbuf* image = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
    GError* error = nullptr;
    EXPECT_TRUE(gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr)) << (error ? error->message : "");
    if (error)
        g_error_free(error);
    g_object_unref(image);
}

X11Client::X11Client()
    : m_display(XOpenDisplay(nullptr))
{
    if (!m_display)
        ADD_FAILURE() << "cannot open the X display (run this under tests/fixtures/display-testbed)";
}

X11Client::~X11Client()
{
    // ADD_FAILURE does not stop the constructor, so an object whose display never opened is
    // destroyed here too, and XCloseDisplay must not get null.
    if (m_display)
        XCloseDisplay(m_display);
}

Screenshot X11Client::capture(XWindowId window) const
{
    const auto size = geometry(window);
    Screenshot shot {size.width, size.height, {}};
    XImage* image = XGetImage(m_display, window, 0, 0, unsigned(size.width), unsigned(size.height), AllPlanes, ZPixmap);
    if (!image) {
        ADD_FAILURE() << "XGetImage failed for window " << window;
        return {};
    }
    shot.pixels.reserve(std::size_t(size.width) * std::size_t(size.height));
    for (int y = 0; y < size.height; ++y) {
        // The mask drops whatever lies above the 24 colour bits: 0xff102030 is stored as 0x102030,
        // so a differing top byte cannot make colours() count one colour twice.
        for (int x = 0; x < size.width; ++x)
            shot.pixels.push_back(std::uint32_t(XGetPixel(image, x, y) & 0xffffff));
    }
    XDestroyImage(image);
    return shot;
}

std::pair<std::string, std::string> X11Client::windowClass(XWindowId window) const
{
    XClassHint hint {};
    if (!XGetClassHint(m_display, window, &hint))
        return {};
    // Xlib allocated both names, so they are copied before being freed. A null name becomes an
    // empty one, because a std::string cannot be built from null.
    std::pair<std::string, std::string> names { hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : "" };
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

X11Client::Geometry X11Client::geometry(XWindowId window) const
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(m_display, window, &attributes))
        return {};
    // IsViewable also requires every ancestor to be mapped; a mapped window under an unmapped
    // parent reports false.
    return {attributes.width, attributes.height, attributes.map_state == IsViewable};
}

void X11Client::requestClose(XWindowId window) const
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected.
    XSendEvent(m_display, window, False, NoEventMask, &event);
    // XSendEvent only queues the request, and the flush pushes it out. No reply is awaited, so the
    // window may still be there on return.
    XFlush(m_display);
}

std::optional<XWindowId> X11Client::mappedWindowOf(int pid) const
{
    const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<XWindowId> found;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return found;
    // XQueryTree lists children from the bottom of the stack up, so if several windows match, the
    // lowest one is returned.
    for (unsigned i = 0; i < count && !found; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        // Xlib hands back 32-bit property items as longs, whatever the size of a long, hence the
        // cast. The geometry call comes last, so it is made only for windows whose pid matches.
        if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success
            && data && items == 1 && int(*reinterpret_cast<unsigned long*>(data)) == pid && geometry(children[i]).mapped)
            found = children[i];
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return found;
}

} // namespace kelo::test
