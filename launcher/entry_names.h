#ifndef VORNIX_LAUNCHER_ENTRY_NAMES_H
#define VORNIX_LAUNCHER_ENTRY_NAMES_H

#include <stdbool.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the parent and the child say when an entry's name would leave the directory. */
#define ENTRY_MESSAGE_UNSAFE_NAME "Error, attached data holds an unsafe file name."
bool entry_name_is_safe(const wchar_t *name);

#ifdef __cplusplus
}
#endif

#endif
