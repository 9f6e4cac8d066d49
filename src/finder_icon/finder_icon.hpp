#pragma once
// A file's own icon as PNG bytes, for window-file thumbnails: none when the
// file shows just the icon its type's name suggests. Must run on the main
// thread. The icons come from an IconProvider, which tests replace.
#include "core/result.hpp"

#include <memory>
#include <optional>
#include <string>

namespace finder_icon {

// PNG bytes, or none.
using IconPng = std::optional<std::string>;

class IconProvider {
public:
    virtual ~IconProvider() = default;
    virtual core::Result<IconPng> icon_png(const std::string& path) = 0;
};

// Side of the rendered icon in pixels.
inline constexpr int kIconSize = 84;

// The provider get_finder_icon_png asks; nullptr restores the desktop one
// (GIO icons drawn through the GTK icon theme).
void set_icon_provider(std::shared_ptr<IconProvider> provider);

core::Result<IconPng> get_finder_icon_png(const std::string& path);

} // namespace finder_icon
