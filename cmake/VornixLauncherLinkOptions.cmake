# The link options of the launcher image (cmake/VornixKit.cmake), also taken by the
# benchmark's baseline programs (bench/windows).
#
# Header settings of every launcher: GUI subsystem 6.0; high-entropy ASLR, relocatable,
# DEP-compatible, terminal-server aware (DllCharacteristics 0x8160); a main-thread stack
# reserve of 0x968000 bytes (run_code runs on it) with 4 KiB committed; no time stamp;
# no symbols or debug sections (the C runtime's would more than double a launcher, and a
# symbol table would lie after the last section, where `build` adds its own);
# sections page-aligned in the file, so that the payload's pages can be mapped from the
# image rather than copied into private memory (under Wine: 9 MiB less in each process
# for a 9 MB payload).
set(VORNIX_LAUNCHER_LINK_OPTIONS
    -municode -mwindows -static -s -Wl,--no-insert-timestamp -Wl,--file-alignment,0x1000
    -Wl,--subsystem,windows:6.0 -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
    -Wl,--tsaware "SHELL:-Xlinker --stack -Xlinker 0x968000,0x1000")
