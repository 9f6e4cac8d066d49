#pragma once
// Fitting the window's working form to the screen it opens on: the sizes the
// page asks for are its own layout's, and a screen too small for them gets a
// smaller window with the page zoomed out to keep that layout whole.

namespace platform::shell {

struct Extent {
    int width = 0;
    int height = 0;
    bool operator==(const Extent&) const = default;
};

struct WindowFit {
    Extent start;      // the web view's size to open at
    Extent minimum;    // the web view's smallest size
    double zoom = 1.0; // page zoom under which `minimum` shows the layout's minimum whole
    bool operator==(const WindowFit&) const = default;
};

// `work_area` is the monitor's usable area and `chrome` what the window adds
// around the web view (menu bar, frame), both in logical pixels; `start` and
// `minimum` are the layout's sizes, a zero `minimum` meaning none. Where the
// minimum does not fit, the zoom is the largest hundredth that makes it fit;
// both sizes are then the layout's at that zoom, and the start size is
// clamped between the minimum and the work area.
WindowFit fit_window(Extent work_area, Extent chrome, Extent start, Extent minimum);

} // namespace platform::shell
