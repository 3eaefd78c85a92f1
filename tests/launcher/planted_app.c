/* What a hostile user plants in a cache folder in place of the application library: it
 * announces itself on standard output as soon as it is loaded, and from run_code. A test
 * pads it to the real library's size. */
#include <windows.h>

static void announce(const char *text) {
  DWORD written;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, lstrlenA(text), &written, NULL);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void *reserved) {
  (void)instance, (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) announce("planted library loaded\n");
  return TRUE;
}

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *library_path) {
  (void)argc, (void)argv, (void)library_path;
  announce("planted library ran\n");
  return 0;
}
