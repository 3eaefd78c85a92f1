#ifndef VORNIX_LAUNCHER_EXTRACTION_DIRECTORY_H
#define VORNIX_LAUNCHER_EXTRACTION_DIRECTORY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Parent: creates the extraction directory, for the current user only; a directory that
 * exists already ends the run with exit code 2, untouched. */
void create_extraction_directory(void);

#ifdef __cplusplus
}
#endif

#endif
