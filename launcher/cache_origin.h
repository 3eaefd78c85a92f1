/* Proof that a cache folder is this user's launcher's own work, checked before a start
 * runs anything from it. Another local user may be able to create folders where a cache
 * goes (a shared drive, C:\ProgramData, the C:\Windows\Temp of a service) and fill one with
 * a record that names the right payload: the record alone proves nothing.
 *
 * Two things do, both out of another user's reach: the folder's owner, which is the user
 * (a folder someone else made is theirs), and the payload's cache token, a random value
 * that the first start keeps in the user's own registry hive and writes into the record.
 * Another user can read neither that hive nor a record in a folder of the user's own
 * (its access list lets in the user alone). Both checks go through ntdll, which every
 * process has loaded: a start that runs from the cache loads no further library. */
#ifndef VORNIX_LAUNCHER_CACHE_ORIGIN_H
#define VORNIX_LAUNCHER_CACHE_ORIGIN_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 128 random bits as lowercase hex, and the terminator. */
#define CACHE_TOKEN_UNITS 33

/* The token of the payload whose hash is given, when this user's hive holds one. */
bool read_cache_token(const wchar_t *payload_hash, wchar_t token[CACHE_TOKEN_UNITS]);
/* The payload's token, made now when there is none yet. Starts racing to make it agree on
 * one: the start that claims the making creates the registry key with it, the others wait
 * (at most a second, then they go without) and read it. */
bool make_cache_token(const wchar_t *payload_hash, wchar_t token[CACHE_TOKEN_UNITS]);
/* Whether the folder open as handle is owned by the user this process runs as. */
bool folder_is_users_own(HANDLE folder);

#ifdef __cplusplus
}
#endif

#endif
