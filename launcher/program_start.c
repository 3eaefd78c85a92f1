/*
 * Decides whether a payload entry is a program rather than a library, and starts it as a child
 * process. The decision has two stages: the name's suffix picks the road, then the file's own PE
 * headers must confirm it before anything is launched. A parent enters with folder and name, which
 * are joined into one path; a child that already has the full path enters one step later, and both
 * end in the same check and launch.
 */
#include "launcher/program_start.h"

#include <string.h>

#include "diagnostics/fatal.h"
#include "launcher/child_launch.h"
#include "paths/path_buffer.h"
#include "format/container.h"

#define PROGRAM_PATH_UNITS PAYLOAD_TARGET_PATH_UNITS
#define LONG_PROGRAM_PATH_UNITS (PROGRAM_PATH_UNITS + LONG_FORM_EXTRA_UNITS)

/* The offset field is the header's last four bytes: 0x3C + 4 = 64. */
#define DOS_HEADER_BYTES 64
#define PE_HEADER_OFFSET_FIELD 0x3C
/* Signature (4), file header (20) and the optional header's magic (2). */
#define PE_HEAD_BYTES 26
#define MACHINE_X86_64 0x8664
#define FILE_FLAG_DLL_IMAGE 0x2000
#define OPTIONAL_MAGIC_PE32_PLUS 0x20B

static wchar_t program_path[PROGRAM_PATH_UNITS];

static wchar_t ascii_lower(wchar_t unit) { return unit >= L'A' && unit <= L'Z' ? unit + (L'a' - L'A') : unit; }

/* Only the name is folded to lower case, so the suffix constant must itself be lower-case ASCII to
   match. */
bool names_program(const wchar_t *name) {
  const char *suffix = PAYLOAD_PROGRAM_SUFFIX;
  size_t name_length = wcslen(name), suffix_length = strlen(suffix);
  if (name_length < suffix_length) return false;
  const wchar_t *end = name + name_length - suffix_length;
  for (size_t i = 0; i < suffix_length; ++i) {
    if (ascii_lower(end[i]) != (wchar_t)(unsigned char)suffix[i]) return false;
  }
  return true;
}

static unsigned read_u16(const unsigned char *bytes) { return bytes[0] | (unsigned)bytes[1] << 8; }

/* A short read counts as failure, so a truncated file is never taken for a program. */
static bool read_at(HANDLE file, LONGLONG offset, unsigned char *bytes, DWORD length) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  DWORD read = 0;
  return SetFilePointerEx(file, at, NULL, FILE_BEGIN) && ReadFile(file, bytes, length, &read, NULL) && read == length;
}

bool image_is_program(const wchar_t *path) {
  wchar_t long_path[LONG_PROGRAM_PATH_UNITS];
  copy_long_form(long_path, path, LONG_PROGRAM_PATH_UNITS);
  HANDLE file = CreateFileW(long_path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return false;
  unsigned char dos[DOS_HEADER_BYTES], head[PE_HEAD_BYTES];
  bool program = false;
  if (read_at(file, 0, dos, DOS_HEADER_BYTES) && dos[0] == 'M' && dos[1] == 'Z') {
    const unsigned char *field = dos + PE_HEADER_OFFSET_FIELD;
    /* Little-endian; widening before the shift keeps a top byte of 0x80 or more from making the
       offset negative. */
    LONGLONG pe_offset = field[0] | (LONGLONG)field[1] << 8 | (LONGLONG)field[2] << 16 | (LONGLONG)field[3] << 24;
    /* Offsets count from the signature: machine at 4, characteristics at 4 + 18 = 22, optional
       magic at 4 + 20 = 24. */
    program = read_at(file, pe_offset, head, PE_HEAD_BYTES) && memcmp(head, "PE\0\0", 4) == 0 &&
              read_u16(head + 4) == MACHINE_X86_64 && (read_u16(head + 22) & FILE_FLAG_DLL_IMAGE) == 0 &&
              read_u16(head + 24) == OPTIONAL_MAGIC_PE32_PLUS;
  }
  CloseHandle(file);
  return program;
}

/* The name says program; the bytes must agree before the system is asked to run them: a
 * 32-bit program would run, a library would fail with a system error, either one unasked. */
bool start_program_at(const wchar_t *path, DWORD *exit_code) {
  /* On refusal exit_code stays as the caller set it. */
  if (!image_is_program(path)) {
    report_error(PROGRAM_MESSAGE_NOT_RUNNABLE);
    return false;
  }
  return launch_child(path, exit_code);
}

bool start_program(const wchar_t *folder, const wchar_t *name, DWORD *exit_code) {
  copy_bounded(program_path, folder, PROGRAM_PATH_UNITS);
  append_bounded(program_path, L"\\", PROGRAM_PATH_UNITS);
  append_bounded(program_path, name, PROGRAM_PATH_UNITS);
  return start_program_at(program_path, exit_code);
}
