/* A small application for the one-file launcher: it greets, shows what the launcher
 * handed it, and reads a data file that was packed beside it. */
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

static void show(const char *label, const wchar_t *text) {
  char utf8[4096];
  if (text == NULL || WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL) == 0) {
    snprintf(utf8, sizeof utf8, "(none)");
  }
  printf("  %-22s %s\n", label, utf8);
}

static const wchar_t *variable(const wchar_t *name) {
  static wchar_t value[4][4096];
  static int next;
  wchar_t *slot = value[next++ % 4];
  return GetEnvironmentVariableW(name, slot, 4096) ? slot : NULL;
}

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *library_path) {
  printf("Hello from a one-file application!\n\n");
  printf("Arguments (%d):\n", argc);
  for (int i = 0; i < argc; ++i) {
    char label[16];
    snprintf(label, sizeof label, "argv[%d]", i);
    show(label, argv[i]);
  }
  printf("\nWhere it runs:\n");
  show("library", library_path);
  show("launcher folder", variable(L"VORNIX_ONEFILE_DIRECTORY"));
  show("started as", variable(L"VORNIX_ORIGINAL_ARGV0"));

  wchar_t data_path[4096];
  wcscpy(data_path, library_path);
  *wcsrchr(data_path, L'\\') = L'\0';
  wcscat(data_path, L"\\data\\greeting.txt");
  printf("\nPacked data file (data\\greeting.txt):\n");
  FILE *file = _wfopen(data_path, L"rb");
  if (file == NULL) {
    printf("  cannot open it\n");
    return 1;
  }
  char line[512];
  while (fgets(line, sizeof line, file)) printf("  %s", line);
  fclose(file);
  printf("\n");
  /* The exit code of the whole run: 0, or the number of arguments after the first when
   * the user asks with "--exit-with-argument-count". */
  if (argc > 1 && wcscmp(argv[1], L"--exit-with-argument-count") == 0) return argc - 1;
  return 0;
}
