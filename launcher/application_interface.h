/* What an application library offers the launcher: one export, "run_code".
 *
 *   int run_code(int argc, wchar_t **argv, const wchar_t *library_path);
 *
 * argc/argv: the child's arguments; argv[0] is the launcher's own module path (what the
 * user typed is in VORNIX_ORIGINAL_ARGV0). library_path: the library's full path inside
 * the extraction directory, valid for the life of the process. The return value is the
 * exit code of the whole run. While run_code runs, the environment holds
 * VORNIX_ONEFILE_PARENT, VORNIX_ONEFILE_TIME_US, VORNIX_ONEFILE_RANDOM,
 * VORNIX_ONEFILE_DIRECTORY (the folder of the launcher executable) and
 * VORNIX_ORIGINAL_ARGV0, and the extraction directory is among the DLL directories. */
#ifndef VORNIX_LAUNCHER_APPLICATION_INTERFACE_H
#define VORNIX_LAUNCHER_APPLICATION_INTERFACE_H

#include <wchar.h>

typedef int run_code_function(int argc, wchar_t **argv, const wchar_t *library_path);

#endif
