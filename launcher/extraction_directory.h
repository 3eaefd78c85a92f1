#ifndef VORNIX_LAUNCHER_EXTRACTION_DIRECTORY_H
#define VORNIX_LAUNCHER_EXTRACTION_DIRECTORY_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Makes extraction_directory a full path; aborts when it does not fit. */
void make_full_path(void);
/* Parent: creates the extraction directory, for the current user only; false, its
 * message printed, when it cannot, and a directory that exists already stays untouched. */
bool create_extraction_directory(void);

#ifdef __cplusplus
}
#endif

#endif
