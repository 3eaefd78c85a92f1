/* A second library in the payload: found through the extraction directory as a DLL
 * directory. It exports no run_code, so as a first entry it shows a missing entry point. */
__declspec(dllexport) int fixture_dependency(void) { return 42; }
