// The desktop icon provider on a real display (tools/run-tests runs an X
// server and sets DISPLAY). Without one the provider answers none.
#include "finder_icon/finder_icon.hpp"

#include "tests/support/audio_fixtures.hpp"

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using tests::support::TempDir;

void write_text(const std::string& path, const std::string& text) {
    tests::support::write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

bool is_png(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(FinderIcon, DesktopIconsOnlyForFilesThatLookUnlikeTheirName) {
    TempDir dir;
    // A shell script named like a wavetable shows the script icon, not the
    // one its name suggests.
    write_text(dir.file("script.wt"), "#!/bin/sh\necho hello\n");
    tests::support::write_file(dir.file("plain.wt"),
                               std::vector<std::uint8_t>{'v', 'a', 'w', 't', 0x00, 0x01, 0x02, 0xFF, 0xFE, 0x00});
    write_text(dir.file("notes.txt"), "just text\n");
    write_text(dir.file("empty.wt"), "");

    // Before any display is open: none, whatever the file.
    auto before = finder_icon::get_finder_icon_png(dir.file("script.wt"));
    ASSERT_TRUE(before.ok()) << before.error();
    EXPECT_FALSE(*before);

    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";

    for (const char* name : {"plain.wt", "notes.txt", "empty.wt", "missing.wt"}) {
        auto icon = finder_icon::get_finder_icon_png(dir.file(name));
        ASSERT_TRUE(icon.ok()) << name << ": " << icon.error();
        EXPECT_FALSE(*icon) << name;
    }
    auto icon = finder_icon::get_finder_icon_png(dir.file("script.wt"));
    ASSERT_TRUE(icon.ok()) << icon.error();
    ASSERT_TRUE(*icon) << "the icon theme drew nothing";
    EXPECT_TRUE(is_png(**icon));
    // 84 x 84: the IHDR width and height.
    const auto dim = [&](std::size_t at) {
        const auto b = [&](std::size_t i) { return static_cast<unsigned char>((**icon)[at + i]); };
        return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
    };
    EXPECT_EQ(dim(16), finder_icon::kIconSize);
    EXPECT_EQ(dim(20), finder_icon::kIconSize);
}

} // namespace
