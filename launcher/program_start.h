/* Program mode: the payload's first entry is an ordinary 64-bit Windows program (its name
 * ends in ".exe"), which the launcher starts as its child from the folder the application
 * runs from, in place of starting itself again. Everything else about the run (the job,
 * the standard handles, the variables, the console and session-end handling, the clean-up)
 * is as for a library. */
#ifndef VORNIX_LAUNCHER_PROGRAM_START_H
#define VORNIX_LAUNCHER_PROGRAM_START_H

#include <stdbool.h>
#include <wchar.h>
#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the launcher says when the first entry is named as a program but is none. */
#define PROGRAM_MESSAGE_NOT_RUNNABLE "Error, attached program is not a 64-bit Windows program."

/* Whether a first entry of this name is a program: it ends in ".exe", case ignored. */
bool names_program(const wchar_t *name);
/* Whether the file at path begins as a 64-bit x86-64 program does: a PE32+ image for
 * machine 0x8664 without the DLL flag. */
bool image_is_program(const wchar_t *path);
/* Starts the program named by the first entry (a name relative to folder), waits for it
 * and gives its exit code; false, its message printed, when it is no program or cannot be
 * started. */
bool start_program(const wchar_t *folder, const wchar_t *name, DWORD *exit_code);
/* The same for the program's full path, which must stay valid for the life of the process. */
bool start_program_at(const wchar_t *path, DWORD *exit_code);

#ifdef __cplusplus
}
#endif

#endif
