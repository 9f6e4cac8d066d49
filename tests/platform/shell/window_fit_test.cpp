// The window's start size, minimum and page zoom on screens of every size:
// the layout asks for 1678 x 946 with a minimum of 1440 x 900 under a menu bar
// of 25 pixels.
#include <gtest/gtest.h>

#include "platform/shell/window_fit.hpp"

namespace platform::shell {
namespace {

struct Case {
    const char* what;
    Extent work_area;
    Extent chrome;
    Extent start;
    Extent minimum;
    WindowFit want;
};

constexpr Extent kStart{1678, 946};
constexpr Extent kMinimum{1440, 900};
constexpr Extent kMenu{0, 25};

const Case kCases[] = {
    {"a screen that holds the start size", {1920, 1080}, kMenu, kStart, kMinimum, {{1678, 946}, {1440, 900}, 1.0}},
    {"exactly the start size and the menu bar", {1678, 971}, kMenu, kStart, kMinimum, {{1678, 946}, {1440, 900}, 1.0}},
    {"room for the minimum: start clamped", {1600, 940}, kMenu, kStart, kMinimum, {{1600, 915}, {1440, 900}, 1.0}},
    {"exactly the minimum and the menu bar", {1440, 925}, kMenu, kStart, kMinimum, {{1440, 900}, {1440, 900}, 1.0}},
    // 875 / 900 = 0.972: the page at 0.97 keeps 1440 x 900 in a window of 1397 x 873.
    {"1440 x 900: the height is short", {1440, 900}, kMenu, kStart, kMinimum, {{1440, 875}, {1397, 873}, 0.97}},
    // 743 / 900 = 0.826; 1366 / 1440 = 0.949.
    {"1366 x 768", {1366, 768}, kMenu, kStart, kMinimum, {{1366, 743}, {1181, 738}, 0.82}},
    // 775 / 900 = 0.861; 1280 / 1440 = 0.889.
    {"1280 x 800", {1280, 800}, kMenu, kStart, kMinimum, {{1280, 775}, {1239, 774}, 0.86}},
    // 1024 / 1440 = 0.711 decides.
    {"a narrow screen: the width decides", {1024, 1000}, kMenu, kStart, kMinimum, {{1024, 672}, {1023, 639}, 0.71}},
    // A short wide screen keeps the start size's proportions under the zoom.
    {"a short wide screen", {2560, 800}, kMenu, kStart, kMinimum, {{1444, 775}, {1239, 774}, 0.86}},
    {"a frame counts like the menu bar", {1920, 1000}, {10, 60}, kStart, kMinimum, {{1678, 940}, {1440, 900}, 1.0}},
    {"no minimum: only the start size is clamped", {1366, 768}, kMenu, kStart, {0, 0}, {{1366, 743}, {0, 0}, 1.0}},
    {"a small start grows to the minimum", {1920, 1080}, kMenu, {800, 600}, kMinimum, {{1440, 900}, {1440, 900}, 1.0}},
};

TEST(WindowFit, FitsTheLayoutToTheWorkArea) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const WindowFit got = fit_window(c.work_area, c.chrome, c.start, c.minimum);
        EXPECT_EQ(got.start, c.want.start);
        EXPECT_EQ(got.minimum, c.want.minimum);
        EXPECT_DOUBLE_EQ(got.zoom, c.want.zoom);
        // Whatever the screen, the window fits it and the minimum shows the whole layout.
        EXPECT_LE(got.start.width + c.chrome.width, c.work_area.width);
        EXPECT_LE(got.start.height + c.chrome.height, c.work_area.height);
        if (c.minimum.width > 0) {
            EXPECT_GE(got.minimum.width / got.zoom, c.minimum.width - 1e-6);
            EXPECT_GE(got.minimum.height / got.zoom, c.minimum.height - 1e-6);
        }
    }
}

} // namespace
} // namespace platform::shell
