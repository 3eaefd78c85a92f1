/* Run identifiers: 11 base64url characters drawn anew for each parent run. */
#ifndef VORNIX_PATHS_RUN_IDENTIFIER_H
#define VORNIX_PATHS_RUN_IDENTIFIER_H

#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RUN_IDENTIFIER_UNITS 12 /* 11 characters and the terminator */

/* Seeds from the performance counter, the process id and a stack address. */
void make_run_identifier(wchar_t output[RUN_IDENTIFIER_UNITS]);
/* The identifier for a given seed (0 is taken as 1): eight xorshift32 steps, their low
 * bytes encoded as base64url without padding. */
void encode_run_identifier(uint32_t seed, wchar_t output[RUN_IDENTIFIER_UNITS]);

#ifdef __cplusplus
}
#endif

#endif
