/*
 * Fits the size first and the place second, since the room to move depends on the fitted size:
 * height 800 at y 100 in a 768 high area at 0 becomes 768 at y 0.
 */
#include "platform/dialogs/dialog_fit.hpp"

#include <algorithm>

namespace platform::dialogs {

Box fit_into(Box area, Box dialog) {
    Box fit;
    fit.width = std::clamp(dialog.width, 1, std::max(area.width, 1));
    fit.height = std::clamp(dialog.height, 1, std::max(area.height, 1));
    fit.x = std::clamp(dialog.x, area.x, area.x + std::max(area.width - fit.width, 0));
    fit.y = std::clamp(dialog.y, area.y, area.y + std::max(area.height - fit.height, 0));
    return fit;
}

} // namespace platform::dialogs
