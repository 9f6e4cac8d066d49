/*
 * Turns window shapes into data URLs that can be shown as images. Thumbnail and plot requests read
 * a file's frames through picture_frames, generated ones build a frame in memory, and all of them
 * draw with the same SVG builder. A thumbnail request first asks for the file's icon, which is
 * fetched on the main thread, and reads the window's frames only when there is none.
 */
#include "commands/window/pictures.hpp"

#include "commands/window/gaussian.hpp"
#include "commands/window/thumbnail_svg.hpp"
#include "commands/window/window_file.hpp"
#include "finder_icon/finder_icon.hpp"
#include "globals/app_handle/app_handle.hpp"
#include "lib/support/channel.hpp"
#include "sessions/base64.hpp"

namespace commands::window {

namespace {

using IconAnswer = core::Result<finder_icon::IconPng>;

// The file's icon, asked for on the main thread and waited for.
IconAnswer icon_on_main_thread(const std::string& path, globals::AppHandle& app) {
    // Room for one answer lets the main thread leave its result without waiting for this thread,
    // which blocks in recv below.
    auto [tx, rx] = lib::bounded<IconAnswer>(1);
    auto scheduled = app.run_on_main_thread([path, tx = std::move(tx)]() mutable {
        (void)tx.try_send(finder_icon::get_finder_icon_png(path));
        tx.reset();
    });
    if (!scheduled) return core::err("Failed to schedule on main thread");
    // A task dropped unrun releases its sender: the receive ends empty.
    auto answer = rx.recv();
    if (!answer) return core::err("Main thread channel disconnected");
    return std::move(*answer);
}

} // namespace

core::Result<std::optional<std::string>> get_window_thumbnail(const GetWindowThumbnailArgs& args,
                                                              globals::AppHandle& app,
                                                              const globals::Services& services) {
    auto icon = icon_on_main_thread(args.path, app);
    // A failed icon request ends the call; only a file without an icon goes on to the drawn
    // picture.
    if (!icon) return std::move(icon).take_error();
    // icon is a result around an optional PNG: the first star reaches the optional, the second the
    // image bytes.
    if (*icon) return std::optional<std::string>("data:image/png;base64," + sessions::base64_encode(**icon));

    auto frames = picture_frames(args.path, services);
    if (!frames) return std::move(frames).take_error();
    if (frames->empty() || frames->front().empty()) return std::optional<std::string>{};
    return std::optional<std::string>(
        build_waveform_thumbnail_svg_data_url(frames->front(), kPictureSide, kPictureSide));
}

core::Result<std::vector<std::string>> get_window_plot_frames(const GetWindowPlotFramesArgs& args,
                                                              const globals::Services& services) {
    const std::uint64_t width = picture_side(args.width);
    const std::uint64_t height = picture_side(args.height);
    auto frames = picture_frames(args.path, services);
    if (!frames) return std::move(frames).take_error();
    std::vector<std::string> pictures;
    pictures.reserve(frames->size());
    // Empty frames get no picture, so the list can be shorter than the table and later pictures
    // move up: frames of 512, 0 and 512 values give two pictures.
    for (const auto& frame : *frames)
        if (!frame.empty()) pictures.push_back(build_waveform_thumbnail_svg_data_url(frame, width, height));
    return pictures;
}

core::Result<std::vector<std::string>> get_window_generated_frames(const GetWindowGeneratedFramesArgs& args) {
    const std::uint64_t width = picture_side(args.width);
    const std::uint64_t height = picture_side(args.height);
    dsp::window::Frame frame;
    if (args.kind == "flat")
        frame.assign(dsp::window::kBuiltInFrameLength, 1.0f);
    else if (args.kind == "gaussian")
        frame = build_gaussian_window();
    else
        return core::err("Unknown window kind: " + args.kind);
    const std::string picture = build_waveform_thumbnail_svg_data_url(frame, width, height);
    return std::vector<std::string>{picture, picture, picture};
}

} // namespace commands::window
