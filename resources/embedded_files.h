// Files of resources/ compiled into the library (see embed_files.cmake): the launcher's
// manifest and the default icon's seven PNG images. Internal to the resources library.
#ifndef VORNIX_RESOURCES_EMBEDDED_FILES_H
#define VORNIX_RESOURCES_EMBEDDED_FILES_H

#include <string_view>

namespace vornix::resources::embedded {

std::string_view launcher_manifest();  // launcher.manifest
std::string_view default_icon_16();    // icons/icon-16.png, and so on
std::string_view default_icon_24();
std::string_view default_icon_32();
std::string_view default_icon_48();
std::string_view default_icon_64();
std::string_view default_icon_128();
std::string_view default_icon_256();

}  // namespace vornix::resources::embedded

#endif
