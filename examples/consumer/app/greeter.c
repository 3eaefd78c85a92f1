/* The example's application library. The launcher unpacks it with the data folder, loads it
 * and calls run_code; the value it returns is the exit code of the whole run.
 *
 * It greets whoever its arguments name, with the greeting read from messages\hello.txt, a
 * file packed beside it: files of the payload lie at their relative paths next to the
 * library. */
#include <stdio.h>
#include <wchar.h>

#define GREETING_CAPACITY 256
#define PATH_CAPACITY 4096

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *library_path) {
  /* The data file lies in the library's folder: cut the library's own name off its path. */
  wchar_t path[PATH_CAPACITY];
  const wchar_t *last_separator = wcsrchr(library_path, L'\\');
  const size_t folder_length = last_separator ? (size_t)(last_separator - library_path) : 0;
  if (swprintf(path, PATH_CAPACITY, L"%.*ls\\messages\\hello.txt", (int)folder_length,
               library_path) < 0) {
    fputs("greeter: the library path is too long\n", stderr);
    return 3;
  }

  FILE *file = _wfopen(path, L"rb");
  if (file == NULL) {
    fprintf(stderr, "greeter: cannot open %ls\n", path);
    return 4;
  }
  char greeting[GREETING_CAPACITY];
  size_t length = fread(greeting, 1, sizeof greeting - 1, file);
  fclose(file);
  while (length > 0 && (greeting[length - 1] == '\n' || greeting[length - 1] == '\r')) --length;
  greeting[length] = '\0';

  if (argc < 2) {
    printf("%s, world!\n", greeting);
  }
  for (int i = 1; i < argc; ++i) printf("%s, %ls!\n", greeting, argv[i]);
  fflush(stdout);
  return 0;
}
