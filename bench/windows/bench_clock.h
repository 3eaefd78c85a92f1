/* Clocks of the benchmark programs: the performance counter for phases inside one
 * process, and FILETIME values (100 ns units since 1601, the system clock that
 * GetProcessTimes also reports) for moments compared across processes. */
#ifndef VORNIX_BENCH_CLOCK_H
#define VORNIX_BENCH_CLOCK_H

#include <stdint.h>
#include <windows.h>

static inline int64_t clock_now(void) {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

static inline double clock_ms(int64_t from, int64_t to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return (double)(to - from) * 1000.0 / (double)frequency.QuadPart;
}

static inline uint64_t filetime_value(FILETIME time) {
  return ((uint64_t)time.dwHighDateTime << 32) | time.dwLowDateTime;
}

/* Milliseconds from one FILETIME value to a later one. */
static inline double filetime_ms(uint64_t from, uint64_t to) {
  return ((double)to - (double)from) / 10000.0;
}

#endif
