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

}  // namespace vornix::test

#endif
