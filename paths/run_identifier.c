#include "paths/run_identifier.h"

#include <stdbool.h>
#include <windows.h>

/* RFC 4648 base64url: every character is valid in a Windows file name. */
static const wchar_t identifier_alphabet[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

#define IDENTIFIER_BYTES 8

static uint32_t fold_to_32_bits(uint64_t value) { return (uint32_t)(value >> 32) ^ (uint32_t)value; }

static uint32_t xorshift32(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

void make_run_identifier(wchar_t output[RUN_IDENTIFIER_UNITS]) {
  /* The counter cannot fail on the systems the launcher supports. The address of the
   * local adds the stack's placement, which address-space randomisation varies. */
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  uint32_t seed = fold_to_32_bits((uint64_t)counter.QuadPart) ^ (uint32_t)GetCurrentProcessId() ^
                  fold_to_32_bits((uint64_t)(uintptr_t)&counter);
  encode_run_identifier(seed, output);
}

void encode_run_identifier(uint32_t seed, wchar_t output[RUN_IDENTIFIER_UNITS]) {
  /* xorshift32 never leaves 0, so 0 would give eight zero bytes. */
  uint32_t state = seed == 0 ? 1 : seed;
  unsigned char bytes[IDENTIFIER_BYTES];
  for (int i = 0; i < IDENTIFIER_BYTES; ++i) {
    state = xorshift32(state);
    bytes[i] = (unsigned char)state;
  }
  /* Groups of three bytes give four characters; the last group has two bytes and gives
   * three, the third of them carrying the last byte's low four bits. No padding. */
  int written = 0;
  for (int i = 0; i < IDENTIFIER_BYTES; i += 3) {
    bool whole = i + 2 < IDENTIFIER_BYTES;
    unsigned group = (unsigned)bytes[i] << 16 | (unsigned)bytes[i + 1] << 8 | (whole ? bytes[i + 2] : 0u);
    output[written++] = identifier_alphabet[group >> 18 & 63];
    output[written++] = identifier_alphabet[group >> 12 & 63];
    output[written++] = identifier_alphabet[group >> 6 & 63];
    if (whole) output[written++] = identifier_alphabet[group & 63];
  }
  output[written] = L'\0';
}
