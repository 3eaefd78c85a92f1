#ifndef VORNIX_LAUNCHER_EXTRACTION_DIRECTORY_H
#define VORNIX_LAUNCHER_EXTRACTION_DIRECTORY_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Parent: creates the extraction directory, for the current user only; false, its
 * message printed, when it cannot, and a directory that exists already stays untouched. */
bool create_extraction_directory(void);

#ifdef __cplusplus
}
#endif

#endif
