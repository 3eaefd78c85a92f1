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

include(${CMAKE_CURRENT_LIST_DIR}/VornixLauncherLinkOptions.cmake)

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

# The benchmark's simulated anti-virus scanner (bench/README.md): a kit whose launcher
# closes every extracted file 2 ms late (vornix_launcher_slow_close). Built only when the
# benchmark asks for the target; never installed, never the kit above.
set(VORNIX_SLOW_CLOSE_KIT_DIR ${PROJECT_BINARY_DIR}/bench-slow-close-kit)
add_executable(vornix_launcher_slow_close_image EXCLUDE_FROM_ALL $<TARGET_OBJECTS:vornix_launcher_entry>
               ${PROJECT_SOURCE_DIR}/payload/image_payload_locator.c)
target_link_libraries(vornix_launcher_slow_close_image PRIVATE vornix_launcher_slow_close)
target_link_options(vornix_launcher_slow_close_image PRIVATE ${VORNIX_LAUNCHER_LINK_OPTIONS})
vornix_add_build_settings(vornix_launcher_slow_close_image)
set_target_properties(vornix_launcher_slow_close_image PROPERTIES
  OUTPUT_NAME launcher RUNTIME_OUTPUT_DIRECTORY ${VORNIX_SLOW_CLOSE_KIT_DIR})
file(GENERATE OUTPUT ${VORNIX_SLOW_CLOSE_KIT_DIR}/kit.txt CONTENT
"# Benchmark-only launcher kit of vornix-onefile ${PROJECT_VERSION}: every close of an extracted file 2 ms late
image=launcher.exe
")
add_custom_target(bench_slow_close_kit DEPENDS vornix_launcher_slow_close_image)
