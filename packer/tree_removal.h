// Removing one of the packer's own folder trees on Windows: the entries themselves, never
// what a link among them names.
//
// The folder is opened once, without following a link, and below it every entry is opened
// relative to its folder's open handle as the entry itself (a junction or symbolic link is
// opened, and removed, as the link), listed through its own handle and deleted through its
// own handle: with POSIX semantics and whatever its read-only attribute where the system has
// them, otherwise with a read-only attribute cleared first. No entry's path is looked up, so
// the cost is one open and one deletion per entry whatever the depth, and a link put in an
// entry's place while the walk runs leads it nowhere. An entry that another program holds
// without sharing its deletion is tried again by itself, for two seconds at most in all.
//
// On a volume that says it keeps no links, a link can still be there and be followed when
// opened: Wine shows a Unix symbolic link to a file as a plain file, and deleting what it
// opens deletes the target. There each handle's name is compared with the name the walk
// expects, and an entry that resolves anywhere else is left, with the folders that hold it.
#ifndef VORNIX_PACKER_TREE_REMOVAL_H
#define VORNIX_PACKER_TREE_REMOVAL_H

#ifdef _WIN32

#include <filesystem>
#include <system_error>

namespace vornix::packer {

// Removes the folder `folder` with everything below it; a link at `folder` goes as a link.
// Nothing there is no error. An entry that cannot go is left, the walk goes on, and `ec`
// names the first such failure.
void remove_folder_tree(const std::filesystem::path& folder, std::error_code& ec);

}  // namespace vornix::packer

#endif

#endif
