# The launcher kit: what `vornix-onefile build` turns into launcher executables, without
# this source tree, CMake or any compiler:
#
#   kit/kit.txt        key=value lines naming the image (packer/kit.h)
#   kit/launcher.exe   the launcher, linked once: every header setting of a launcher, no
#                      payload (its image locator is empty), default build settings and
#                      no resources. `build` fills the settings block, adds the payload and
#                      the resource section, and fixes the headers.
#
# The kit is written to <build>/kit and installed to share/vornix-onefile/kit.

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

set(VORNIX_KIT_DIR ${PROJECT_BINARY_DIR}/kit)
set(VORNIX_KIT_IMAGE ${VORNIX_KIT_DIR}/launcher.exe)

add_executable(vornix_launcher_image $<TARGET_OBJECTS:vornix_launcher_entry>
               ${PROJECT_SOURCE_DIR}/payload/image_payload_locator.c)
target_link_libraries(vornix_launcher_image PRIVATE vornix_launcher)
target_link_options(vornix_launcher_image PRIVATE ${VORNIX_LAUNCHER_LINK_OPTIONS})
vornix_add_build_settings(vornix_launcher_image)
set_target_properties(vornix_launcher_image PROPERTIES
  OUTPUT_NAME launcher RUNTIME_OUTPUT_DIRECTORY ${VORNIX_KIT_DIR})

file(GENERATE OUTPUT ${VORNIX_KIT_DIR}/kit.txt CONTENT
"# Launcher kit of vornix-onefile ${PROJECT_VERSION}
image=launcher.exe
")
add_custom_target(launcher_kit ALL DEPENDS vornix_launcher_image)

install(FILES ${VORNIX_KIT_DIR}/kit.txt ${VORNIX_KIT_IMAGE} DESTINATION share/vornix-onefile/kit)
