// The launcher's resources as a windres script, the manifest it names, and the commands of
// the mingw-w64 tools that turn them into part of the executable.
//
// How a launcher gets its resources: write the script, the icon file and the manifest into
// one folder; in that folder run windres_command(...) on the script's bare name, which
// yields a COFF object; link that object into the launcher (the launcher kit's link options).
#ifndef VORNIX_RESOURCES_RESOURCE_SCRIPT_H
#define VORNIX_RESOURCES_RESOURCE_SCRIPT_H

#include <string>
#include <string_view>
#include <vector>

#include "resources/executable_settings.h"

namespace vornix::resources {

// The resource script, in ASCII: an icon group with id 1 made from `icon_file_name`, the
// manifest with id 1 (type 24) read from `manifest_file_name`, and the version block id 1.
// Every resource is language neutral.
//
// Version block: FILEVERSION and PRODUCTVERSION are the four numbers of the version,
// FILEFLAGSMASK 0x3F, FILEFLAGS 0, FILEOS 4 (VOS__WINDOWS32), FILETYPE 1 (VFT_APP),
// FILESUBTYPE 0, file date 0; one string table "000004b0" holding version_strings(settings);
// Translation 0x0000, 0x04B0. Strings are written as wide literals in which every character
// but the plainest ASCII is a four-digit \x escape of its UTF-16 unit, so any text passes
// windres and its preprocessor unchanged.
//
// The file names are resolved by windres relative to the script's folder. Throws
// ResourceError for settings that version_strings refuses, and for a file name that is
// empty, not UTF-8, or holds a control character, '"' or '\' (write '/' between folders).
std::string resource_script(const ExecutableSettings& settings, std::string_view icon_file_name,
                            std::string_view manifest_file_name);

// The application manifest of every launcher (resources/launcher.manifest, built in).
std::string launcher_manifest();

// The argument vector that compiles `script` into the COFF object `object`: windres with
// `preprocessor` (the mingw-w64 C compiler, such as "x86_64-w64-mingw32-gcc-posix"; windres
// would otherwise look for "x86_64-w64-mingw32-gcc") and the resource-script and COFF
// formats named, not guessed from file names.
//
// windres hands the preprocessor and the script's name to a shell, so both are refused
// (ResourceError) unless they consist of letters, digits and "._/+-" only: run windres in
// the script's folder and pass the bare name.
std::vector<std::string> windres_command(const std::string& windres,
                                         const std::string& preprocessor,
                                         const std::string& script, const std::string& object);

}  // namespace vornix::resources

#endif
