# The launcher kit: everything `vornix-onefile build` needs to turn a payload into a
# launcher executable, without this source tree or CMake:
#
#   kit/kit.txt                  key=value lines: tools, link inputs and options
#   kit/lib/launcher_entry.o     the entry point
#   kit/lib/*.a                  the launcher's libraries and zstd for Windows
#   kit/templates/               embed_payload.S.in (the payload in read-only data)
#
# Paths in kit.txt are relative to the kit folder, except the tools. The kit is written
# to <build>/kit and installed to share/vornix-onefile/kit.

# Header settings of every launcher: GUI subsystem 6.0; high-entropy ASLR, relocatable,
# DEP-compatible, terminal-server aware (DllCharacteristics 0x8160); a main-thread stack
# reserve of 0x968000 bytes (run_code runs on it) with 4 KiB committed; no time stamp;
# no symbols or debug sections (the C runtime's would more than double a launcher);
# sections page-aligned in the file, so that the payload's pages can be mapped from the
# image rather than copied into private memory (under Wine: 9 MiB less in each process
# for a 9 MB payload).
set(VORNIX_LAUNCHER_LINK_OPTIONS
    -municode -mwindows -static -s -Wl,--no-insert-timestamp -Wl,--file-alignment,0x1000
    -Wl,--subsystem,windows:6.0 -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat
    -Wl,--tsaware "SHELL:-Xlinker --stack -Xlinker 0x968000,0x1000")

set(VORNIX_KIT_DIR ${PROJECT_BINARY_DIR}/kit)
set(kit_libraries vornix_launcher vornix_payload vornix_paths vornix_diagnostics)
set(kit_library_files)
set(kit_copy_commands)
foreach(library IN LISTS kit_libraries)
  list(APPEND kit_library_files lib/lib${library}.a)
endforeach()
list(APPEND kit_library_files lib/libzstd.a)
foreach(dll IN LISTS VORNIX_DELAY_LOADED_DLLS)
  list(APPEND kit_library_files lib/lib${dll}_delay.a)
  list(APPEND kit_copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
       ${PROJECT_BINARY_DIR}/lib${dll}_delay.a ${VORNIX_KIT_DIR}/lib/lib${dll}_delay.a)
endforeach()
list(JOIN kit_library_files " " kit_library_line)
list(JOIN VORNIX_LAUNCHER_LINK_OPTIONS " " kit_link_line)
string(REPLACE "SHELL:" "" kit_link_line "${kit_link_line}")
find_program(VORNIX_WINDRES NAMES ${CMAKE_RC_COMPILER} REQUIRED)
file(GENERATE OUTPUT ${VORNIX_KIT_DIR}/kit.txt CONTENT
"# Launcher kit of vornix-onefile ${PROJECT_VERSION}
compiler=${CMAKE_C_COMPILER}
windres=${VORNIX_WINDRES}
entry=lib/launcher_entry.o
libraries=${kit_library_line}
link_options=${kit_link_line}
payload_template=templates/embed_payload.S.in
")

foreach(library IN LISTS kit_libraries)
  list(APPEND kit_copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
       $<TARGET_FILE:${library}> ${VORNIX_KIT_DIR}/lib/lib${library}.a)
endforeach()
add_custom_target(launcher_kit ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORNIX_KIT_DIR}/lib ${VORNIX_KIT_DIR}/templates
  ${kit_copy_commands}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VORNIX_ZSTD_DIR}/lib/libzstd.a ${VORNIX_KIT_DIR}/lib/libzstd.a
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_OBJECTS:vornix_launcher_entry>
          ${VORNIX_KIT_DIR}/lib/launcher_entry.o
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${PROJECT_SOURCE_DIR}/cmake/embed_payload.S.in
          ${VORNIX_KIT_DIR}/templates/embed_payload.S.in
  DEPENDS ${kit_libraries} vornix_launcher_entry shell32_delay advapi32_delay user32_delay
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Assembling the launcher kit")

install(DIRECTORY ${VORNIX_KIT_DIR}/ DESTINATION share/vornix-onefile/kit)
