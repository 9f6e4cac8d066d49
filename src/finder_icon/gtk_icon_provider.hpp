#pragma once
// The desktop icon provider: the file's GIO icon (a custom icon set in its
// metadata first) against the icon of the content type its name suggests;
// when they differ, the file's icon drawn at kIconSize by the GTK icon theme
// and encoded by gdk-pixbuf. Without a display: none.
#include "finder_icon/finder_icon.hpp"

namespace finder_icon {

std::shared_ptr<IconProvider> make_gtk_icon_provider();

} // namespace finder_icon
