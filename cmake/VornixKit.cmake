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

# vornix_add_kit_image(<target> <launcher library> <folder> <kit.txt title>): the image of
# a kit, linked from that launcher library, and its kit.txt in <folder>.
function(vornix_add_kit_image target library folder title)
  add_executable(${target} ${ARGN} $<TARGET_OBJECTS:vornix_launcher_entry>
                 ${PROJECT_SOURCE_DIR}/payload/image_payload_locator.c)
  target_link_libraries(${target} PRIVATE ${library})
  target_link_options(${target} PRIVATE ${VORNIX_LAUNCHER_LINK_OPTIONS})
  vornix_add_build_settings(${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME launcher RUNTIME_OUTPUT_DIRECTORY ${folder})
  file(GENERATE OUTPUT ${folder}/kit.txt CONTENT "# ${title}\nimage=launcher.exe\n")
endfunction()

set(VORNIX_KIT_DIR ${PROJECT_BINARY_DIR}/kit)
set(VORNIX_KIT_IMAGE ${VORNIX_KIT_DIR}/launcher.exe)
vornix_add_kit_image(vornix_launcher_image vornix_launcher ${VORNIX_KIT_DIR}
                     "Launcher kit of vornix-onefile ${PROJECT_VERSION}")
add_custom_target(launcher_kit ALL DEPENDS vornix_launcher_image)

# The benchmark's simulated anti-virus scanner (bench/README.md): a kit whose launcher
# closes every extracted file 2 ms late (vornix_launcher_slow_close). Built only when the
# benchmark asks for the target; never installed, never the kit above.
vornix_add_kit_image(vornix_launcher_slow_close_image vornix_launcher_slow_close
                     ${PROJECT_BINARY_DIR}/bench-slow-close-kit
                     "Benchmark-only launcher kit of vornix-onefile ${PROJECT_VERSION}: every close of an extracted file 2 ms late"
                     EXCLUDE_FROM_ALL)
add_custom_target(bench_slow_close_kit DEPENDS vornix_launcher_slow_close_image)

install(FILES ${VORNIX_KIT_DIR}/kit.txt ${VORNIX_KIT_IMAGE} DESTINATION share/vornix-onefile/kit)

