/* The launcher's process-wide run state; see launcher_state.h. */
#include "launcher/launcher_state.h"

wchar_t extraction_directory[EXTRACTION_DIRECTORY_UNITS];
volatile LONG cleanup_armed;
volatile LONG run_interrupted;
SRWLOCK extraction_lock = SRWLOCK_INIT;
HANDLE child_process_handle;
volatile LONG child_released;
SRWLOCK child_handle_lock = SRWLOCK_INIT;
enum launcher_role launcher_role;
