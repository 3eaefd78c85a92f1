/* Tests see a system call at the call: the import slot through which our code calls it is
 * pointed at a recorder (or back at the system), its page made writable for that write
 * only. Used where Wine cannot show what a system would do (one Unix user for every
 * Windows user, no POSIX deletion, no anti-virus), and to count what a call was asked. */
#ifndef VORNIX_TESTS_SUPPORT_IMPORT_SLOT_H
#define VORNIX_TESTS_SUPPORT_IMPORT_SLOT_H

#include <windows.h>

static inline void write_import_slot(void *slot, void *function) {
  DWORD protection;
  VirtualProtect(slot, sizeof function, PAGE_READWRITE, &protection);
  *(void **)slot = function;
  VirtualProtect(slot, sizeof function, protection, &protection);
}

#ifdef __cplusplus
namespace vornix_test {

template <typename Function>
void set_import_slot(Function& slot, Function function) {
  write_import_slot(&slot, reinterpret_cast<void*>(function));
}

}  // namespace vornix_test
#endif

#endif
