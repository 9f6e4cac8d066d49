/*
 * Subtracts the chrome from the work area, derives the zoom from the room that is left, then
 * scales both layout sizes by it and caps them to that room.
 */
#include "platform/shell/window_fit.hpp"

#include <algorithm>
#include <cmath>

namespace platform::shell {

namespace {

int scaled(int size, double zoom) { return static_cast<int>(std::ceil(size * zoom - 1e-9)); }

} // namespace

WindowFit fit_window(Extent work_area, Extent chrome, Extent start, Extent minimum) {
    const Extent room{std::max(work_area.width - chrome.width, 1), std::max(work_area.height - chrome.height, 1)};
    double zoom = 1.0;
    if (minimum.width > 0 && minimum.height > 0) {
        // A room of 1000x900 for a minimum of 1200x800 gives 0.8333, hence zoom 0.83 and a minimum
        // width of 996.
        const double fits = std::min(static_cast<double>(room.width) / minimum.width,
                                     static_cast<double>(room.height) / minimum.height);
        // A whole hundredth, rounded down so the layout still fits.
        if (fits < 1.0) zoom = std::max(std::floor(fits * 100.0 + 1e-9) / 100.0, 0.01);
    }
    WindowFit fit;
    fit.zoom = zoom;
    fit.minimum = {std::min(scaled(minimum.width, zoom), room.width),
                   std::min(scaled(minimum.height, zoom), room.height)};
    // The minimum was capped to the room first because std::clamp needs its low bound not above
    // its high one.
    fit.start = {std::clamp(scaled(start.width, zoom), fit.minimum.width, room.width),
                 std::clamp(scaled(start.height, zoom), fit.minimum.height, room.height)};
    return fit;
}

} // namespace platform::shell
