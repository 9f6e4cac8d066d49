#pragma once
// Opens files and URLs with the desktop's default application (GIO).
#include <string>

namespace platform::opener {

// Each returns "" or the error text.
std::string open_url(const std::string& url);
std::string open_path(const std::string& path);
// Shows the item in the file manager, selected where the file manager can;
// otherwise opens the folder that holds it.
std::string reveal_item_in_dir(const std::string& path);

} // namespace platform::opener
