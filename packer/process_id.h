// This process's id, for the names of temporary files and folders that no other run of the
// packer picks at the same time.
#ifndef VORNIX_PACKER_PROCESS_ID_H
#define VORNIX_PACKER_PROCESS_ID_H

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace vornix::packer {

#ifdef _WIN32
inline int current_process_id() { return _getpid(); }
#else
inline int current_process_id() { return static_cast<int>(getpid()); }
#endif

}  // namespace vornix::packer

#endif
