// Starting paths_probe (built beside the tests) as a real process.
#ifndef VORNIX_TESTS_PATHS_PROBE_H
#define VORNIX_TESTS_PATHS_PROBE_H

#include <string>
#include <vector>

#include "process_runner.h"

namespace paths_test {

inline std::wstring probe_path() { return vornix_test::executable_directory() + L"\\paths_probe.exe"; }

inline vornix_test::ProcessRun probe_run(std::vector<std::wstring> arguments) {
  vornix_test::ProcessRun run;
  run.program = probe_path();
  run.arguments = std::move(arguments);
  return run;
}

inline vornix_test::ProcessResult run_probe(std::vector<std::wstring> arguments) {
  return vornix_test::run_process(probe_run(std::move(arguments)));
}

// The process status of fatal_abort where the processor offers fail-fast, as under Wine.
constexpr unsigned long kAbortStatus = 0xC0000409;

}  // namespace paths_test

#endif
