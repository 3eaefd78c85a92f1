/* Reads the embedded payload the way the launcher does and reports what it got.
 *
 *   payload_probe walk         walk the container: "name<TAB>size<TAB>fnv1a-64" per record,
 *                              then "end"; file data in 32,768-byte reads
 *   payload_probe reads N...   make reads of N bytes each; after each prints
 *                              "N calls=<decoder calls so far>"
 * At exit (also through a fatal ending) it prints "calls=<decoder calls>". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <zstd.h>

#include "format/container.h"
#include "payload/payload_reader.h"

static unsigned decoder_calls;

/* The reader's calls into the decoder come here first (linked with --wrap). */
size_t __real_ZSTD_decompressStream(ZSTD_DCtx *, ZSTD_outBuffer *, ZSTD_inBuffer *);
size_t __wrap_ZSTD_decompressStream(ZSTD_DCtx *context, ZSTD_outBuffer *output, ZSTD_inBuffer *input) {
  ++decoder_calls;
  return __real_ZSTD_decompressStream(context, output, input);
}

static void print_calls(void) { printf("calls=%u\n", decoder_calls); }

static unsigned long long fnv1a64(unsigned long long hash, const unsigned char *data, size_t n) {
  for (size_t i = 0; i < n; ++i) hash = (hash ^ data[i]) * 0x100000001B3ULL;
  return hash;
}

static int walk(void) {
  static wchar_t name[PAYLOAD_NAME_BUFFER_UNITS];
  static unsigned char chunk[32768];
  for (;;) {
    size_t length = 0;
    do {
      if (length == PAYLOAD_NAME_BUFFER_UNITS) return 3;
      if (!read_payload(&name[length], 2)) return 2;
    } while (name[length++] != 0);
    if (length == 1) break;
    unsigned long long size;
    if (!read_payload(&size, 8)) return 2;
    unsigned long long hash = 0xCBF29CE484222325ULL;
    for (unsigned long long left = size; left > 0;) {
      size_t piece = left < sizeof chunk ? (size_t)left : sizeof chunk;
      if (!read_payload(chunk, piece)) return 2;
      hash = fnv1a64(hash, chunk, piece);
      left -= piece;
    }
    printf("%ls\t%llu\t%016llx\n", name, size, hash);
  }
  printf("end\n");
  close_payload_reader();
  return 0;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance, (void)previous, (void)command_line, (void)show;
  atexit(print_calls);
  if (__argc < 2) return 64;
  if (!open_payload()) return 2;
  if (wcscmp(__wargv[1], L"walk") == 0) return walk();
  for (int i = 2; i < __argc; ++i) {
    unsigned long long n = wcstoull(__wargv[i], NULL, 10);
    unsigned char *buffer = malloc(n ? n : 1);
    if (!read_payload(buffer, n)) return 2;
    printf("%llu calls=%u\n", n, decoder_calls);
    free(buffer);
  }
  return 0;
}
