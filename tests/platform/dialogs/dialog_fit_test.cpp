// Where a dialog ends up against the work area of its parent's monitor.
#include <gtest/gtest.h>

#include "platform/dialogs/dialog_fit.hpp"

namespace platform::dialogs {
namespace {

struct Case {
    const char* what;
    Box area;
    Box dialog;
    Box want;
};

const Case kCases[] = {
    {"inside: unchanged", {0, 0, 1920, 1080}, {412, 128, 1096, 822}, {412, 128, 1096, 822}},
    // The file chooser centred on a window that fills a 1366 x 768 screen.
    {"taller than the screen", {0, 0, 1366, 768}, {135, -27, 1096, 822}, {135, 0, 1096, 768}},
    {"exactly the area", {0, 0, 1280, 800}, {0, 0, 1280, 800}, {0, 0, 1280, 800}},
    {"past the right and bottom edges", {0, 0, 1366, 768}, {900, 500, 600, 400}, {766, 368, 600, 400}},
    {"above and left of the area", {0, 0, 1366, 768}, {-40, -10, 600, 400}, {0, 0, 600, 400}},
    {"wider and taller than the area", {0, 0, 800, 600}, {-100, -100, 1200, 900}, {0, 0, 800, 600}},
    // A panel along the top: the work area begins below it.
    {"below a top panel", {0, 27, 1366, 741}, {135, 0, 1096, 822}, {135, 27, 1096, 741}},
    // A second monitor right of the first: the dialog stays on it.
    {"on a second monitor", {1920, 0, 1366, 768}, {2055, -27, 1096, 822}, {2055, 0, 1096, 768}},
    {"from the second monitor onto the first", {1920, 0, 1366, 768}, {1800, 100, 400, 200}, {1920, 100, 400, 200}},
};

TEST(DialogFit, KeepsTheDialogInsideTheWorkArea) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Box got = fit_into(c.area, c.dialog);
        EXPECT_EQ(got, c.want) << got.x << "," << got.y << " " << got.width << "x" << got.height;
        EXPECT_GE(got.x, c.area.x);
        EXPECT_GE(got.y, c.area.y);
        EXPECT_LE(got.x + got.width, c.area.x + c.area.width);
        EXPECT_LE(got.y + got.height, c.area.y + c.area.height);
    }
}

} // namespace
} // namespace platform::dialogs
