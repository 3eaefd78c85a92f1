/* The floor: the least that unpacking the payload can cost on this machine, measured
 * without the launcher. One plain process that
 *   1. decodes the payload's whole frame into memory in one library call,
 *   2. writes every record of the container as a file, in 32,768-byte chunks, creating
 *      each directory once (the launcher's chunk size and the same kind of file calls),
 *   3. deletes the tree again, by a FindFirstFileW/DeleteFileW walk or by SHFileOperationW
 *      (the launcher's clean-up call), so that the two deletions can be compared.
 * Each phase is timed in-process with QueryPerformanceCounter. Reading the payload file
 * into memory comes before the clock starts: the launcher finds its payload mapped.
 *
 *   floor.exe PAYLOAD OUTPUT_DIR walk|shell RESULT_FILE [CLOSE_DELAY_MS]
 *
 * CLOSE_DELAY_MS makes every close of a written file that much longer (a Sleep before
 * CloseHandle, the file held open meanwhile): the simulated anti-virus filter of the
 * launcher's slow-close variant, which scans each file in its close.
 *
 * RESULT_FILE receives one JSON object: the phase times in milliseconds, the number of
 * files and bytes written. Exit code 0, or 1 with a line on standard error. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <shellapi.h>
#include <zstd.h>

#include "bench_clock.h"
#include "tree_delete.h"

/* The launcher's copy chunk. */
#define CHUNK_BYTES 32768
#define PATH_UNITS 4096
/* Directories remembered as created; the benchmark tree has a few dozen. */
#define KNOWN_DIRECTORIES 1024

static wchar_t *known_directories[KNOWN_DIRECTORIES];
static int known_count;
static DWORD close_delay_ms;

static void fail(const char *what, DWORD code) {
  fprintf(stderr, "floor: %s (error %lu)\n", what, (unsigned long)code);
  exit(1);
}

static unsigned char *read_whole_file(const wchar_t *path, size_t *size) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) fail("cannot open the payload", GetLastError());
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file, &length)) fail("cannot size the payload", GetLastError());
  unsigned char *bytes = malloc((size_t)length.QuadPart);
  if (bytes == NULL) fail("out of memory", 0);
  size_t done = 0;
  while (done < (size_t)length.QuadPart) {
    DWORD got = 0;
    DWORD want = (DWORD)((size_t)length.QuadPart - done > (1u << 30) ? (1u << 30) : (size_t)length.QuadPart - done);
    if (!ReadFile(file, bytes + done, want, &got, NULL) || got == 0) fail("cannot read the payload", GetLastError());
    done += got;
  }
  CloseHandle(file);
  *size = done;
  return bytes;
}

static int is_known(const wchar_t *directory) {
  for (int i = 0; i < known_count; ++i) {
    if (wcscmp(known_directories[i], directory) == 0) return 1;
  }
  return 0;
}

/* Creates every directory on the path of the file, each at most once per run. */
static void create_parent_directories(wchar_t *path, size_t root_length) {
  for (wchar_t *p = path + root_length + 1; *p; ++p) {
    if (*p != L'\\') continue;
    *p = L'\0';
    if (!is_known(path)) {
      if (!CreateDirectoryW(path, NULL) && GetLastError() != ERROR_ALREADY_EXISTS) {
        fail("cannot create a directory", GetLastError());
      }
      if (known_count < KNOWN_DIRECTORIES) known_directories[known_count++] = _wcsdup(path);
    }
    *p = L'\\';
  }
}

static void write_file(const wchar_t *path, const unsigned char *data, uint64_t size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, NULL, CREATE_ALWAYS, 0, NULL);
  if (file == INVALID_HANDLE_VALUE) fail("cannot create a file", GetLastError());
  while (size != 0) {
    DWORD chunk = size > CHUNK_BYTES ? CHUNK_BYTES : (DWORD)size;
    DWORD written = 0;
    if (!WriteFile(file, data, chunk, &written, NULL) || written != chunk) fail("cannot write", GetLastError());
    data += chunk;
    size -= chunk;
  }
  if (close_delay_ms != 0) Sleep(close_delay_ms);
  CloseHandle(file);
}

/* Writes the records of the container below root; returns the number of files. */
static int write_container(const unsigned char *container, size_t length, const wchar_t *root,
                           uint64_t *bytes_written) {
  static wchar_t path[PATH_UNITS];
  size_t root_length = wcslen(root);
  size_t at = 0;
  int files = 0;
  for (;;) {
    size_t name_length = 0;
    wcscpy(path, root);
    path[root_length] = L'\\';
    for (;;) {
      uint16_t unit;
      if (at + 2 > length) fail("container ends inside a name", 0);
      memcpy(&unit, container + at, 2);
      at += 2;
      if (unit == 0) break;
      if (root_length + 1 + name_length + 1 >= PATH_UNITS) fail("name too long", 0);
      path[root_length + 1 + name_length++] = (wchar_t)unit;
    }
    if (name_length == 0) break; /* the end marker */
    path[root_length + 1 + name_length] = L'\0';
    uint64_t size;
    if (at + 8 > length) fail("container ends inside a size", 0);
    memcpy(&size, container + at, 8);
    at += 8;
    if (size > length - at) fail("container ends inside a file", 0);
    create_parent_directories(path, root_length);
    write_file(path, container + at, size);
    at += (size_t)size;
    *bytes_written += size;
    ++files;
  }
  return files;
}

/* The launcher's clean-up call, with its flags. */
static void delete_shell(const wchar_t *path) {
  static wchar_t from[PATH_UNITS + 1];
  wcscpy(from, path);
  from[wcslen(from) + 1] = L'\0';
  SHFILEOPSTRUCTW operation;
  ZeroMemory(&operation, sizeof operation);
  operation.wFunc = FO_DELETE;
  operation.pFrom = from;
  operation.pTo = L"";
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  if (SHFileOperationW(&operation) != 0) fail("SHFileOperationW failed", 0);
}

int wmain(int argc, wchar_t **argv) {
  if ((argc != 5 && argc != 6) || (wcscmp(argv[3], L"walk") != 0 && wcscmp(argv[3], L"shell") != 0)) {
    fprintf(stderr, "usage: floor.exe PAYLOAD OUTPUT_DIR walk|shell RESULT_FILE [CLOSE_DELAY_MS]\n");
    return 1;
  }
  if (argc == 6) close_delay_ms = (DWORD)_wtoi(argv[5]);
  size_t payload_size;
  unsigned char *payload = read_whole_file(argv[1], &payload_size);
  if (payload_size < 3 || memcmp(payload, "WUZ", 3) != 0) fail("not a payload file", 0);
  const unsigned char *frame = payload + 3;
  size_t frame_size = payload_size - 3;

  int64_t start = clock_now();
  unsigned long long content_size = ZSTD_getFrameContentSize(frame, frame_size);
  if (content_size == ZSTD_CONTENTSIZE_UNKNOWN || content_size == ZSTD_CONTENTSIZE_ERROR) {
    fail("the frame does not state its content size", 0);
  }
  unsigned char *container = malloc((size_t)content_size);
  if (container == NULL) fail("out of memory", 0);
  size_t decoded = ZSTD_decompress(container, (size_t)content_size, frame, frame_size);
  if (ZSTD_isError(decoded) || decoded != content_size) fail("cannot decode the frame", 0);
  int64_t decoded_at = clock_now();

  if (!CreateDirectoryW(argv[2], NULL)) fail("cannot create the output directory", GetLastError());
  uint64_t bytes = 0;
  int files = write_container(container, decoded, argv[2], &bytes);
  int64_t written_at = clock_now();

  if (wcscmp(argv[3], L"walk") == 0) {
    DWORD failure = delete_tree(argv[2]);
    if (failure != ERROR_SUCCESS) fail("cannot delete the tree", failure);
  } else {
    delete_shell(argv[2]);
  }
  int64_t deleted_at = clock_now();
  if (GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES) fail("the tree is still there", 0);

  FILE *result = _wfopen(argv[4], L"w");
  if (result == NULL) fail("cannot write the result file", 0);
  fprintf(result,
          "{\"decode_ms\": %.3f, \"write_ms\": %.3f, \"delete_ms\": %.3f, \"delete_method\": \"%ls\", "
          "\"close_delay_ms\": %lu, \"files\": %d, \"bytes\": %llu}\n",
          clock_ms(start, decoded_at), clock_ms(decoded_at, written_at), clock_ms(written_at, deleted_at),
          argv[3], (unsigned long)close_delay_ms, files, (unsigned long long)bytes);
  fclose(result);
  return 0;
}
