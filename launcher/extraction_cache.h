/* The extraction cache: a launcher built with a cache-folder template unpacks its payload
 * once into that folder, and every later run that finds the folder complete runs from it.
 *
 * The parent always unpacks into a folder of its own beside the cache folder,
 * "<cache folder>.run-<pid>_<time_us>_<random>" (the extraction directory of the run, and
 * the only folder its clean-up removes), writes a marker and then a completion record into
 * it, and renames it into place: a run never sees a half-written cache. A later parent
 * checks the record against the folder (every recorded file present with its recorded
 * size; files the application added are allowed) before it skips unpacking. The parent
 * names the cache folder to its child in VORNIX_ONEFILE_FROM_CACHE when the child is to run
 * from there; without it (the cache folder could not be replaced) the child runs from the
 * parent's own folder. A parent that finds the folder complete runs the application from it
 * in its own process. Every file call goes through the "\\?\" form, and a rename into place
 * that a held file refuses is tried again.
 *
 * Only a folder that this user's launcher made for this payload is ever run from or
 * replaced: a real folder (no link), owned by the user, whose record carries the payload's
 * cache token (cache_origin.h). A run holds the folder's marker open while it uses the
 * folder, and a folder whose marker is held is never moved. */
#ifndef VORNIX_LAUNCHER_EXTRACTION_CACHE_H
#define VORNIX_LAUNCHER_EXTRACTION_CACHE_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#include "format/cache_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The completion record and the marker of a finished folder (format/cache_record.h). */
#define CACHE_RECORD_NAME (L"" CACHE_RECORD_FILE)
#define CACHE_MARKER_NAME (L"" CACHE_MARKER_FILE)

/* Both roles, with a cache built in: finds the cache folder, fills the extraction directory
 * (the run's own folder, or in a child told so, the cache folder) and returns true.
 * Without a cache: false, nothing done. */
bool compute_cached_extraction_directory(void);
/* Parent role with a cache: true when the cache folder is this user's launcher's, for this
 * payload, and complete; the extraction directory is then the cache folder, named in
 * VORNIX_ONEFILE_FROM_CACHE as for a child, and the parent runs the application from it
 * itself: nothing is unpacked, started or removed. False otherwise. */
bool reuse_extraction_cache(void);
/* Parent role: lists an entry, in payload order, for the completion record (name relative
 * to the extraction directory), which is written only once every entry is; false, its
 * message printed, when memory runs out. No-op without a cache. */
bool note_extracted_entry(const wchar_t *name, uint64_t size);
/* Parent role, after every entry is written into the run's own folder: completes it and
 * puts it in place of a missing or damaged cache folder, or leaves it to this run when
 * another run's complete folder is there or what is there may not be replaced (a link,
 * a folder of someone else's or in use). No-op without a cache. False, its message
 * printed, when the record cannot be written. */
bool store_extraction_cache(void);
/* The folder the application runs from: the cache folder when the parent chose it, else
 * the extraction directory (in a child told so, that is the cache folder). */
const wchar_t *application_directory(void);
/* Whether that folder is the cache folder. */
bool application_runs_from_cache(void);
/* The variable that names the cache folder for the child and the application. */
#define CACHE_FOLDER_VARIABLE "VORNIX_ONEFILE_FROM_CACHE"

#ifdef __cplusplus
}
#endif

#endif
