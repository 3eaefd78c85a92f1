/* Holds the prefix's desktop for a whole test run: a hidden window, then waits until the
 * server ends it (wine-server.sh stop). Started by wine-server.sh with every standard stream
 * detached. Without a process on the desktop, Wine's explorer.exe ends whenever the last one
 * does, and the next test process that opens a window starts it again: that explorer
 * inherits the test's standard streams, ctest's pipes, and holds them open for its life (it
 * kept one test waiting about 30 s after its body had ended). */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)previous, (void)command_line, (void)show;
  WNDCLASSW window_class = {0};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"VornixTestDesktopHolder";
  RegisterClassW(&window_class);
  CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, NULL, NULL, instance, NULL);
  MSG message;
  while (GetMessageW(&message, NULL, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}
