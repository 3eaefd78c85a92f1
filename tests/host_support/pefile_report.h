// What an independent PE reader (python3-pefile, through pefile_report.py) sees in an
// executable, and the lines it must show for the version block that build writes.
#ifndef VORNIX_TESTS_HOST_SUPPORT_PEFILE_REPORT_H
#define VORNIX_TESTS_HOST_SUPPORT_PEFILE_REPORT_H

#include <string>
#include <utility>
#include <vector>

#include "files_and_processes.h"

namespace vornix::test {

// pefile_report.py's lines for `executable`; with `data_folder`, each resource's data is also
// written there as TYPE-ID-LANGUAGE.bin. A report that cannot be made throws with its error.
std::string pefile_report(const fs::path& executable, const fs::path& data_folder = {});

// The lines of `report` whose first word is `kind`, in their order.
std::string report_lines(const std::string& report, const std::string& kind);

// The "fixed", "strings", "string" and "translation" lines that pefile must report for the
// version block of an application whose version is `version` ("a.b.c.d") and whose strings
// (UTF-8, in their order) are `strings`.
std::string expected_version_lines(const std::string& version,
                                   const std::vector<std::pair<std::string, std::string>>& strings);

// What differs between two executables built from the same inputs under two output names
// (`renamed` under `file_name`) beyond what the name must change, as pefile sees them: the
// version block's OriginalFilename and InternalName carry the new name, and with them the
// resource section, the sizes that follow from it and the checksum may change; every other
// section, every other resource and every other report line stays as it was; and when no size
// changed (a name of the same length), every byte outside the resource section and the
// checksum too. Empty when nothing else differs; otherwise one line per difference.
std::string differences_beyond_the_name(const fs::path& original, const fs::path& renamed,
                                        const std::string& file_name);

}  // namespace vornix::test

#endif
