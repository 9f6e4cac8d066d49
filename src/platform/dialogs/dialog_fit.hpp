#pragma once
// Keeping a dialog on the screen its parent window is on: a file chooser
// sizes itself by its font and may be taller than a small screen, its
// buttons then below the edge.

namespace platform::dialogs {

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Box&) const = default;
};

// `dialog` (its frame included) shrunk to `area` where it is larger and moved
// the least that puts it wholly inside.
Box fit_into(Box area, Box dialog);

} // namespace platform::dialogs
