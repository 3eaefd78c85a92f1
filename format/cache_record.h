/* The extraction cache's files in a finished cache folder, written and read by the launcher;
 * the packer refuses a payload entry of either name, case ignored, when it builds with a cache.
 *
 * CACHE_MARKER_FILE is written just before the record: it marks a folder as a launcher's
 * cache, which a later run may replace when it is damaged. A folder without it is never
 * touched. Every run that uses the folder holds it open.
 *
 * CACHE_RECORD_FILE, the completion record, is written last: UTF-16LE text, each line ended
 * by "\n":
 *   vornix-onefile cache record 1     the format line, with the record's version
 *   hash <payload hash>
 *   origin <cache token>
 *   entries <count of the lines below>
 *   bytes <total of their sizes>
 *   <size>\t<relative path>            one per entry as it was written; a later line of a
 *                                      name replaces an earlier one, as the later entry
 *                                      replaced the file
 * Version: CACHE_RECORD_VERSION, in the format line. The launcher takes a record whose line
 * differs (another version) as it takes a damaged one: the folder is unpacked anew, so a
 * launcher of another version never runs from a folder it cannot check.
 *
 * Plain C, shared by the launcher and the host packer (launcher/cache_record.c reads the
 * record). */
#ifndef VORNIX_FORMAT_CACHE_RECORD_H
#define VORNIX_FORMAT_CACHE_RECORD_H

#define CACHE_RECORD_FILE "vornix-onefile.complete"
#define CACHE_MARKER_FILE "vornix-onefile.cache"

#define CACHE_RECORD_VERSION 1
#define CACHE_RECORD_TEXT(number) #number
#define CACHE_RECORD_LINE(number) "vornix-onefile cache record " CACHE_RECORD_TEXT(number)
/* The record's first line, without its "\n". */
#define CACHE_RECORD_FORMAT_LINE CACHE_RECORD_LINE(CACHE_RECORD_VERSION)

#endif
