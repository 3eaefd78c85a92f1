/* The tokens of a path template, one table for the launcher, which expands them, and the
 * packer, which checks a template before it writes it into a launcher. A token is the text
 * between "{" and "}", matched with the case of A to Z ignored. */
#ifndef VORNIX_PATHS_TEMPLATE_TOKENS_H
#define VORNIX_PATHS_TEMPLATE_TOKENS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum template_token_kind {
  /* A folder of the system or of the user: a template may begin with it as with a drive. The
   * system may report it with a backslash at its end, which expansion drops. */
  TEMPLATE_TOKEN_ROOT,
  /* New for every run, the same in both of its processes. */
  TEMPLATE_TOKEN_PER_RUN,
  /* A string of the executable's version block, fixed when it is built. */
  TEMPLATE_TOKEN_FIXED,
  /* The program's path as the process was started, which differs between the launcher's two
   * processes. */
  TEMPLATE_TOKEN_PROGRAM,
};

/* What a token is expanded to; several names may stand for one value. */
enum template_value {
  TEMPLATE_VALUE_TEMP,
  TEMPLATE_VALUE_HOME,
  TEMPLATE_VALUE_CACHE_DIR,
  TEMPLATE_VALUE_PID,
  TEMPLATE_VALUE_RANDOM,
  TEMPLATE_VALUE_TIME_US,
  TEMPLATE_VALUE_TIME,
  TEMPLATE_VALUE_COMPANY,
  TEMPLATE_VALUE_PRODUCT,
  TEMPLATE_VALUE_VERSION,
  TEMPLATE_VALUE_PROGRAM,
  TEMPLATE_VALUE_PROGRAM_BASE,
  TEMPLATE_VALUE_PROGRAM_DIR,
};

struct template_token {
  const char *name; /* upper case, ASCII */
  enum template_value value;
  enum template_token_kind kind;
};

/* In the order the packer names them to the user. */
extern const struct template_token template_tokens[];
extern const size_t template_token_count;

#ifdef __cplusplus
}
#endif

#endif
