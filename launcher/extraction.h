/* Reading the payload's entries: all of them in the parent, the first in the child. */
#ifndef VORNIX_LAUNCHER_EXTRACTION_H
#define VORNIX_LAUNCHER_EXTRACTION_H

#include <stdbool.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called once, with the first entry's name, when it is known to be safe and before
 * anything of it is written. */
typedef void first_entry_known(const wchar_t *name);
/* Parent: writes every entry below the extraction directory and closes the payload;
 * false, its message printed, when an entry cannot be read or written, and false without
 * a message when the run was interrupted. on_first_entry may be NULL. */
bool extract_payload(first_entry_known *on_first_entry);
/* Child, and a parent that runs from its cache (from the name application_entry_name read):
 * the full path of the first entry, the application library; valid for the life of the
 * process. NULL, its message printed, when there is
 * no first entry or it cannot be read. */
const wchar_t *find_application_library(void);
/* Parent, once the folder is ready: the first entry's name (relative to the folder), which
 * tells the mode; valid for the life of the process. NULL, its message printed, when there
 * is no first entry or it cannot be read. */
const wchar_t *application_entry_name(void);

#ifdef __cplusplus
}
#endif

#endif
