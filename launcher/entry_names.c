#include "launcher/entry_names.h"

static bool is_dot_component(const wchar_t *start, const wchar_t *end) {
  return (end - start == 1 && start[0] == L'.') || (end - start == 2 && start[0] == L'.' && start[1] == L'.');
}

/* A name stays below the extraction directory only when it is a relative path of plain
 * components: no leading separator, no drive, no "." or "..", no empty component (which
 * the "\\?\" form would keep as it stands), no '/' (another separator), no ':' (a drive or
 * an alternate data stream) and no control character. */
bool entry_name_is_safe(const wchar_t *name) {
  const wchar_t *component = name;
  for (const wchar_t *p = name;; ++p) {
    if (*p == L'\\' || *p == L'\0') {
      if (p == component || is_dot_component(component, p)) return false;
      if (*p == L'\0') return true;
      component = p + 1;
    } else if (*p == L'/' || *p == L':' || *p < 0x20) {
      return false;
    }
  }
}
