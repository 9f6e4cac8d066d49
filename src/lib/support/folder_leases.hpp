#pragma once
// Folders whose removal waits for their readers. A held folder lives as long
// as any share of it: the holder's own, and leases taken by whoever may still
// read a file inside it (a source slot, a running command). The last share
// dropped removes the folder, on the thread that drops it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace lib::leases {

// A share in one or more held folders; empty when it holds none.
using FolderLease = std::shared_ptr<const void>;

// Places `folder` (an absolute path, no trailing slash) under leases and
// returns the first share; `remove` runs once, when the last share goes.
FolderLease hold_folder(std::string folder, std::function<void(const std::string&)> remove);

// A share of the held folder that `path` lies inside; empty when none does.
FolderLease lease_folder_of(std::string_view path);

// Shares of every held folder that `text` names a path inside ("{folder}/"
// anywhere in it, as in a command's JSON arguments); empty when none.
FolderLease lease_folders_in(std::string_view text);

// How many folders are held now.
std::size_t held_folders();

} // namespace lib::leases
