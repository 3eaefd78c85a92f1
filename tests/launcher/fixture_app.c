/* An application library for the launcher's end-to-end tests. Its first argument tells
 * it what to do:
 *   report             print what it received (its process id, arguments, library
 *                      path, protocol variables, DLL search results, the extracted
 *                      files), return 0
 *   exit N             return N
 *   sleep MS           sleep, then return 0
 *   abort              end through fail-fast
 *   hold NAME          print the processes attached to its console and its library
 *                      path, set the event NAME_ready, then wait until the event NAME_go
 *                      is set and return 0
 *   nested [VAR=VAL]   start the launcher again from inside (after setting VAR, or
 *                      removing it when VAL is empty; a VAL of "+" puts a plus sign
 *                      before VAR's current value) with "report", return its status
 *   readonly           make a read-only file in its extraction directory, return 0
 *   links DIR          make, in its extraction directory, a link "dir_link" to DIR and a
 *                      link "file_link" to DIR\canary_1.txt; return 0, or 70 when the
 *                      system made no links
 *   keep-open          leave a file of its extraction directory open in a process that
 *                      outlives the run (sleeper.exe beside the launcher), return 0
 *   parent-modules     print "parent_module=NAME" in lower case for every module loaded
 *                      in the process that VORNIX_ONEFILE_PARENT names, return 0
 *   echo               copy standard input to standard output byte for byte, write
 *                      "echo done" on standard error, return 0
 * Output is UTF-8 on standard output. Built with FIXTURE_PROGRAM, it is an ordinary
 * console program instead (program mode), whose own path stands for the library path. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <tlhelp32.h>

static const char *const protocol_variables[] = {
    "VORNIX_ONEFILE_PARENT", "VORNIX_ONEFILE_START",     "VORNIX_ONEFILE_TIME_US",
    "VORNIX_ONEFILE_RANDOM", "VORNIX_ONEFILE_DIRECTORY", "VORNIX_ORIGINAL_ARGV0",
    "VORNIX_ONEFILE_FROM_CACHE", "VORNIX_ONEFILE_RELEASE",
};

static void print_utf8(const char *label, const wchar_t *text) {
  static char buffer[65536];
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof buffer, NULL, NULL);
  printf("%s%s\n", label, n > 0 ? buffer : "");
}

/* An argument on one line: backslashes and control characters as escapes. */
static void print_argument(const char *label, const wchar_t *argument) {
  static wchar_t escaped[65536];
  size_t n = 0;
  for (const wchar_t *p = argument; *p && n < 65530; ++p) {
    const wchar_t *escape = *p == L'\\' ? L"\\\\" : *p == L'\n' ? L"\\n" : *p == L'\r' ? L"\\r"
                          : *p == L'\t' ? L"\\t" : *p == L'\v' ? L"\\v" : NULL;
    if (escape) {
      escaped[n++] = escape[0];
      escaped[n++] = escape[1];
    } else {
      escaped[n++] = *p;
    }
  }
  escaped[n] = L'\0';
  print_utf8(label, escaped);
}

static unsigned long long fnv1a64_file(const wchar_t *path, unsigned long long *size) {
  unsigned long long hash = 0xCBF29CE484222325ULL;
  *size = 0;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 0;
  static unsigned char chunk[65536];
  DWORD got;
  while (ReadFile(file, chunk, sizeof chunk, &got, NULL) && got > 0) {
    for (DWORD i = 0; i < got; ++i) hash = (hash ^ chunk[i]) * 0x100000001B3ULL;
    *size += got;
  }
  CloseHandle(file);
  return hash;
}

/* Every file below root, as "file <relative path> <size> <fnv1a-64>", in the order the
 * directory gives (the test sorts). */
static void list_files(const wchar_t *root, const wchar_t *relative) {
  wchar_t pattern[4096];
  swprintf(pattern, 4096, L"%ls%ls%ls\\*", root, *relative ? L"\\" : L"", relative);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
    wchar_t child[4096], full[4096];
    swprintf(child, 4096, L"%ls%ls%ls", relative, *relative ? L"\\" : L"", found.cFileName);
    swprintf(full, 4096, L"%ls\\%ls", root, child);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list_files(root, child);
    } else {
      unsigned long long size;
      unsigned long long hash = fnv1a64_file(full, &size);
      wchar_t line[4200];
      swprintf(line, 4200, L"%ls %llu %016llx", child, size, hash);
      print_utf8("file ", line);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

static int report(int argc, wchar_t **argv, const wchar_t *library_path) {
  printf("process_id=%lu\n", GetCurrentProcessId());
  printf("argc=%d\n", argc);
  for (int i = 0; i < argc; ++i) {
    char label[32];
    snprintf(label, sizeof label, "argv[%d]=", i);
    print_argument(label, argv[i]);
  }
  printf("argv_ends_with_null=%s\n", argv[argc] == NULL ? "yes" : "no");
  print_utf8("library=", library_path);
  for (size_t i = 0; i < sizeof protocol_variables / sizeof *protocol_variables; ++i) {
    wchar_t value[32768];
    wchar_t name[64];
    swprintf(name, 64, L"%hs", protocol_variables[i]);
    char label[64];
    snprintf(label, sizeof label, "env %s=", protocol_variables[i]);
    if (GetEnvironmentVariableW(name, value, 32768) == 0) wcscpy(value, L"(absent)");
    print_utf8(label, value);
  }
  /* The extraction directory is a user DLL directory; the current directory is not searched. */
  HMODULE dep = LoadLibraryExW(L"fixture_dep.dll", NULL, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  printf("user_dir_dll=%s\n", dep ? "loaded" : "missing");
  wchar_t directory[4096];
  wcscpy(directory, library_path);
  *wcsrchr(directory, L'\\') = L'\0';
  list_files(directory, L"");
  return 0;
}

static int nested(int argc, wchar_t **argv) {
  for (int i = 2; i < argc; ++i) {
    wchar_t *eq = wcschr(argv[i], L'=');
    if (!eq) continue;
    *eq = L'\0';
    wchar_t value[4096] = L"+";
    if (wcscmp(eq + 1, L"+") == 0) {
      GetEnvironmentVariableW(argv[i], value + 1, 4000);
      SetEnvironmentVariableW(argv[i], value);
      continue;
    }
    SetEnvironmentVariableW(argv[i], eq[1] ? eq + 1 : NULL);
  }
  wchar_t command_line[4200];
  swprintf(command_line, 4200, L"\"%ls\" report", argv[0]);
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info;
  fflush(stdout);
  if (!CreateProcessW(argv[0], command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info)) return 99;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 99;
  GetExitCodeProcess(info.hProcess, &code);
  printf("nested_exit=%lu\n", code);
  return (int)code;
}

static void extraction_path(const wchar_t *library_path, const wchar_t *name, wchar_t *path) {
  wcscpy(path, library_path);
  wcscpy(wcsrchr(path, L'\\') + 1, name);
}

static int make_readonly(const wchar_t *library_path) {
  wchar_t path[4096];
  extraction_path(library_path, L"readonly.txt", path);
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_READONLY, NULL);
  if (file == INVALID_HANDLE_VALUE) return 71;
  CloseHandle(file);
  return (GetFileAttributesW(path) & FILE_ATTRIBUTE_READONLY) ? 0 : 72;
}

/* Under Wine, links are Unix symbolic links, made with the system's ln (Wine runs Unix
 * programs) since Wine 8 makes no Windows links; on Windows, symbolic links. */
static int make_link(const wchar_t *link, const wchar_t *target, DWORD flags) {
  typedef char *(CDECL *unix_name_function)(const wchar_t *);
  unix_name_function unix_name =
      (unix_name_function)(void *)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (unix_name == NULL) {
    return CreateSymbolicLinkW(link, target, flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ? 0 : 70;
  }
  wchar_t command_line[8192];
  swprintf(command_line, 8192, L"ln -s \"%hs\" \"%hs\"", unix_name(target), unix_name(link));
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(L"Z:\\bin\\ln", command_line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info)) return 70;
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  /* Wine's handle of a Unix program gives neither its end nor its exit code: look for the
   * link instead, for up to ten seconds. */
  for (int round = 0; round < 500; ++round) {
    if (GetFileAttributesW(link) != INVALID_FILE_ATTRIBUTES) return 0;
    Sleep(20);
  }
  return 70;
}

static int make_links(const wchar_t *library_path, const wchar_t *target_directory) {
  wchar_t link[4096], target[4096];
  extraction_path(library_path, L"dir_link", link);
  if (make_link(link, target_directory, SYMBOLIC_LINK_FLAG_DIRECTORY) != 0) return 70;
  extraction_path(library_path, L"file_link", link);
  swprintf(target, 4096, L"%ls\\canary_1.txt", target_directory);
  return make_link(link, target, 0);
}

static int keep_open(const wchar_t *library_path) {
  wchar_t path[4096], sleeper[4096], directory[4096];
  extraction_path(library_path, L"held.txt", path);
  SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, &inherited, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) return 73;
  GetEnvironmentVariableW(L"VORNIX_ONEFILE_DIRECTORY", directory, 4096);
  swprintf(sleeper, 4096, L"%ls\\sleeper.exe", directory);
  wchar_t command_line[] = L"sleeper.exe 600000";
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  if (!CreateProcessW(sleeper, command_line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info)) return 74;
  printf("holder=%lu\n", info.dwProcessId);
  return 0;
}

/* Read from the parent's own loader list while it waits for us: what it loaded to start us. */
static int report_parent_modules(void) {
  wchar_t parent[32];
  if (GetEnvironmentVariableW(L"VORNIX_ONEFILE_PARENT", parent, 32) == 0) return 75;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, (DWORD)_wtoi(parent));
  if (snapshot == INVALID_HANDLE_VALUE) return 76;
  MODULEENTRY32W module;
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot, &module); more; more = Module32NextW(snapshot, &module)) {
    print_utf8("parent_module=", _wcslwr(module.szModule));
  }
  CloseHandle(snapshot);
  return 0;
}

/* Ready to be looked at, or interrupted, by a test that holds the two events. */
static int hold(const wchar_t *name, const wchar_t *library_path) {
  DWORD processes[16];
  DWORD count = GetConsoleProcessList(processes, 16);
  printf("console_processes=");
  for (DWORD i = 0; i < count && i < 16; ++i) printf("%s%lu", i ? "," : "", processes[i]);
  printf("\n");
  print_utf8("library=", library_path);
  printf("holding\n");
  fflush(stdout);
  wchar_t event_name[512];
  swprintf(event_name, 512, L"%ls_ready", name);
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name);
  swprintf(event_name, 512, L"%ls_go", name);
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, event_name);
  if (!ready || !go) return 66;
  SetEvent(ready);
  WaitForSingleObject(go, INFINITE);
  return 0;
}

static int echo(void) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0) fwrite(buffer, 1, got, stdout);
  fprintf(stderr, "echo done\n");
  return 0;
}

__declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *library_path) {
  if (argc < 2) return 64;
  const wchar_t *what = argv[1];
  if (wcscmp(what, L"report") == 0) return report(argc, argv, library_path);
  if (wcscmp(what, L"exit") == 0 && argc > 2) return _wtoi(argv[2]);
  if (wcscmp(what, L"sleep") == 0 && argc > 2) {
    Sleep((DWORD)_wtoi(argv[2]));
    return 0;
  }
  if (wcscmp(what, L"abort") == 0) __asm__ volatile("int $0x29" : : "c"(7) : "memory");
  if (wcscmp(what, L"nested") == 0) return nested(argc, argv);
  if (wcscmp(what, L"hold") == 0 && argc > 2) return hold(argv[2], library_path);
  if (wcscmp(what, L"readonly") == 0) return make_readonly(library_path);
  if (wcscmp(what, L"links") == 0 && argc > 2) return make_links(library_path, argv[2]);
  if (wcscmp(what, L"keep-open") == 0) return keep_open(library_path);
  if (wcscmp(what, L"parent-modules") == 0) return report_parent_modules();
  if (wcscmp(what, L"echo") == 0) return echo();
  return 65;
}

#ifdef FIXTURE_PROGRAM
int wmain(int argc, wchar_t **argv) {
  static wchar_t own_path[4096];
  GetModuleFileNameW(NULL, own_path, 4096);
  return run_code(argc, argv, own_path);
}
#endif
