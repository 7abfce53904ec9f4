// SPDX-License-Identifier: GPL-3.0-or-later
#include "XWindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace editortest
{
namespace
{
// Returns 0 and does nothing else, so an X error raised while walking or reading windows is
// dropped. Without it, Xlib's default handler would end the test process.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

// Deleter for the display pointer, so every early return below closes the connection.
struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};

using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Installs the handler before connecting, so it also covers the requests made through this
// connection. XOpenDisplay (nullptr) connects to $DISPLAY. On failure the pointer is empty, and
// callers compare it with nullptr.
DisplayPtr openDisplay()
{
    XSetErrorHandler (ignoreXError);
    return DisplayPtr (XOpenDisplay (nullptr));
}

// The mask's lowest set bit and width, to pull one channel out of a pixel.
std::uint32_t channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask means the visual has no such channel. The channel reads as 0, and the division
    // below is never reached with a zero divisor.
    if (mask == 0)
        return 0;

    // Counts the mask's trailing zero bits. The loop ends because the mask is non-zero here.
    int shift = 0;
    while (((mask >> shift) & 1) == 0)
        ++shift;

    // max is the channel's full scale, and the value is scaled to 0..255. With a 5-bit mask
    // 0xF800: shift 11, max 31, and a raw value of 16 gives 16 * 255 / 31 = 131. An 8-bit mask has
    // max 255, so the value passes through unchanged.
    const auto max = mask >> shift;
    return (std::uint32_t) (((pixel & mask) >> shift) * 255 / max);
}

// Depth-first search below `window`, returning 0 when nothing matches. `depth` is how many more
// levels of children may be listed.
Window findTitled (Display* display, Window window, const std::string& title, int depth)
{
    // The raw bytes of WM_NAME: JUCE stores it as UTF8_STRING, which
    // XFetchName does not return.
    XTextProperty name {};
    // XGetWMName returns non-zero on success. An empty value is treated as no title.
    if (XGetWMName (display, window, &name) != 0 && name.value != nullptr)
    {
        // Compares exactly nitems bytes, without relying on a terminating NUL. The whole title
        // must match, not a prefix.
        const bool match = title == std::string (reinterpret_cast<const char*> (name.value), name.nitems);
        XFree (name.value);

        XWindowAttributes attributes;
        // A window with the right title that is not viewable is passed over, and its children are
        // still searched.
        if (match && XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable)
            return window;
    }

    // At depth 0 this window is checked, but its children are not listed.
    if (depth == 0)
        return 0;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;

    // Stops at the first match, in the order XQueryTree lists the children (bottom of the stacking
    // order first). The list is freed even when it was not fully walked.
    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findTitled (display, children[i], title, depth - 1);

        if (children != nullptr)
            XFree (children);
    }

    return found;
}
} // namespace

// Empty when no display can be opened. Otherwise gives the default screen's size and depth.
std::optional<ScreenInfo> describeScreen()
{
    auto display = openDisplay();
    if (display == nullptr)
        return std::nullopt;

    const auto screen = DefaultScreen (display.get());
    return ScreenInfo { DisplayWidth (display.get(), screen), DisplayHeight (display.get(), screen),
                        DefaultDepth (display.get(), screen) };
}

// Returns nothing when there is no display, no viewable match, or the window is not wholly on
// screen.
std::optional<WindowPixels> captureWindowTitled (const std::string& title)
{
    auto display = openDisplay();
    if (display == nullptr)
        return std::nullopt;

    // Depth 3 from the root checks four levels: the root, its children, grandchildren and
    // great-grandchildren.
    const auto window = findTitled (display.get(), DefaultRootWindow (display.get()), title, 3);
    if (window == 0)
        return std::nullopt;

    XWindowAttributes attributes;
    if (XGetWindowAttributes (display.get(), window, &attributes) == 0)
        return std::nullopt;

    // Read the screen where the window is: what the user sees, whatever
    // visual the window itself uses.
    const auto root = DefaultRootWindow (display.get());
    int left = 0, top = 0;
    Window child = 0;
    // The window's top left corner in root coordinates, which is where its pixels are on screen.
    XTranslateCoordinates (display.get(), window, root, 0, 0, &left, &top, &child);

    const auto screen = DefaultScreen (display.get());
    // XGetImage on the root needs the rectangle to lie inside the root. A window that is partly
    // off screen gives no capture, rather than a partial one.
    if (left < 0 || top < 0 || left + attributes.width > DisplayWidth (display.get(), screen)
        || top + attributes.height > DisplayHeight (display.get(), screen))
        return std::nullopt;

    // Reads every plane of the root in ZPixmap form. The image's masks then describe how each
    // pixel's colour bits are laid out.
    auto* image = XGetImage (display.get(), root, left, top, (unsigned) attributes.width, (unsigned) attributes.height,
                             AllPlanes, ZPixmap);
    if (image == nullptr)
        return std::nullopt;

    WindowPixels pixels;
    pixels.width = attributes.width;
    pixels.height = attributes.height;
    // One entry per pixel, row by row, as WindowPixels::at reads them.
    pixels.rgb.resize ((size_t) (pixels.width * pixels.height));

    for (int y = 0; y < pixels.height; ++y)
    {
        for (int x = 0; x < pixels.width; ++x)
        {
            const auto p = XGetPixel (image, x, y);
            // Packs the three scaled channels as 0x00RRGGBB.
            pixels.rgb[(size_t) (y * pixels.width + x)] = (channel (p, image->red_mask) << 16)
                                                          | (channel (p, image->green_mask) << 8)
                                                          | channel (p, image->blue_mask);
        }
    }

    // Frees both the image structure and its pixel data.
    XDestroyImage (image);
    return pixels;
}
} // namespace editortest
