// The launcher's resources as the bytes of a PE resource section (.rsrc): the version block,
// the application manifest and the icon group with its images, every one language neutral.
#ifndef VORNIX_RESOURCES_RESOURCE_SECTION_H
#define VORNIX_RESOURCES_RESOURCE_SECTION_H

#include <cstdint>
#include <string>

#include "resources/executable_settings.h"

namespace vornix::resources {

// The version block (VS_VERSIONINFO) of id 1: FILEVERSION and PRODUCTVERSION are the four
// numbers of the version, FILEFLAGSMASK 0x3F, FILEFLAGS 0, FILEOS 4 (VOS__WINDOWS32),
// FILETYPE 1 (VFT_APP), FILESUBTYPE 0, file date 0; one string table "000004b0" holding
// version_strings(settings); Translation 0x0000, 0x04B0. Every node's length counts its
// children but not the padding after its last one. Throws a usage Failure for settings that
// version_strings refuses.
std::string version_block(const ExecutableSettings& settings);

// The whole resource section for a section that starts at `section_rva` (the data entries
// hold addresses in the image): RT_ICON 1..n with the images of `icon` (an .ico file's bytes,
// as icon_file.h makes or checks them), in its order; RT_GROUP_ICON 1 naming them with the
// .ico's directory entries; RT_VERSION 1; RT_MANIFEST 1 (the launcher manifest). The same
// inputs give the same bytes.
std::string resource_section(const ExecutableSettings& settings, const std::string& icon,
                             std::uint32_t section_rva);

// The application manifest of every launcher (resources/launcher.manifest, built in).
std::string launcher_manifest();

}  // namespace vornix::resources

#endif
