# Windows side: the launcher's static libraries, its executables and the Windows tests,
# which ctest runs under Wine.
enable_language(ASM)
enable_language(RC)  # the Windows packer's manifest
include(VornixLauncher)

# zstd for Windows, built by scripts/setup.sh into VORNIX_DEPS_DIR: the launcher's
# decoder-only library, and the full multithreaded one of the Windows packer.
set(VORNIX_DEPS_DIR ${PROJECT_SOURCE_DIR}/.deps CACHE PATH "Where scripts/setup.sh builds zstd for Windows")
set(VORNIX_ZSTD_DIR ${VORNIX_DEPS_DIR}/zstd-1.5.4-mingw CACHE PATH
    "zstd built for Windows by scripts/setup.sh, decoder only")
set(VORNIX_ZSTD_FULL_DIR ${VORNIX_DEPS_DIR}/zstd-1.5.4-mingw-full CACHE PATH
    "zstd built for Windows by scripts/setup.sh, with compression and worker threads")
foreach(zstd IN ITEMS vornix_zstd:VORNIX_ZSTD_DIR vornix_zstd_full:VORNIX_ZSTD_FULL_DIR)
  string(REPLACE ":" ";" zstd "${zstd}")
  list(GET zstd 0 target)
  list(GET zstd 1 folder_variable)
  set(folder ${${folder_variable}})
  if(NOT EXISTS ${folder}/lib/libzstd.a)
    message(FATAL_ERROR "No Windows zstd in ${folder}: run scripts/setup.sh first")
  endif()
  add_library(${target} STATIC IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${folder}/lib/libzstd.a
    INTERFACE_INCLUDE_DIRECTORIES ${folder}/include)
endforeach()
set(VORNIX_PACKER_ZSTD vornix_zstd_full)

# Build paths stay out of the objects; no time stamps in the images.
include_directories(${PROJECT_SOURCE_DIR})
add_compile_options(-Wall -Wextra -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
add_link_options(-static -Wl,--no-insert-timestamp)
set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcD <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_FINISH "<CMAKE_RANLIB> -D <TARGET>")

# System libraries that only the parent needs, delay-loaded so that the child, whose start
# is the launcher's own cost, never loads them: shell32 for the {HOME} and {CACHE_DIR}
# templates alone (loading it at every start cost the child about 40 ms under Wine; the
# parent splits its command line itself, launcher/command_line.c), advapi32 for the token
# of the clean-up's guard and a first start's random cache token (the extraction
# directory's access list is made through ntdll), user32 for the window that hears of the
# session's end, userenv for the profile folder that the clean-up never deletes. Each is
# loaded at its first call.
find_program(VORNIX_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
set(VORNIX_DELAY_LOADED_DLLS shell32 advapi32 user32 userenv)
set(VORNIX_DELAY_LIBRARIES)
foreach(dll IN LISTS VORNIX_DELAY_LOADED_DLLS)
  set(library ${PROJECT_BINARY_DIR}/lib${dll}_delay.a)
  add_custom_command(OUTPUT ${library}
    COMMAND ${VORNIX_DLLTOOL} -d ${PROJECT_SOURCE_DIR}/launcher/${dll}_delay.def -y ${library}
    DEPENDS ${PROJECT_SOURCE_DIR}/launcher/${dll}_delay.def)
  add_custom_target(${dll}_delay DEPENDS ${library})
  add_library(vornix_${dll} INTERFACE)
  target_link_libraries(vornix_${dll} INTERFACE ${library})
  add_dependencies(vornix_${dll} ${dll}_delay)
  list(APPEND VORNIX_DELAY_LIBRARIES ${library})
endforeach()

add_subdirectory(diagnostics)
add_subdirectory(payload)
add_subdirectory(paths)
add_subdirectory(launcher)
include(VornixKit)
# The packer for Windows users, and the folder they download (cmake/WindowsPackerFolder.cmake).
add_subdirectory(resources)
add_subdirectory(packer)
include(WindowsPackerFolder)

if(BUILD_TESTING)
  # Every Windows test runs under Wine in a prefix of the build tree. The persistent
  # server is started, and the prefix booted, with detached standard streams before the
  # first test and stopped after the last (fixture "wine").
  set(VORNIX_WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${VORNIX_WINE_PREFIX})
  add_test(NAME wine_start COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-server.sh start ${VORNIX_WINE_PREFIX}
                                   $<TARGET_FILE:desktop_holder>)
  add_test(NAME wine_stop COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-server.sh stop ${VORNIX_WINE_PREFIX})
  set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
  set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)

  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)

  # vornix_add_windows_test(<target> SOURCES ... [LIBRARIES ...] [BOTH_PLACEMENTS]): a
  # GoogleTest executable whose every test case runs as its own process under Wine, so that
  # the launcher's process-wide state starts fresh for each case. With BOTH_PLACEMENTS every
  # case runs once more as <case>.appended, on the twins of its executables whose payload
  # lies after the image (vornix_test::placed_executable).
  function(vornix_add_windows_test target)
    cmake_parse_arguments(ARG "BOTH_PLACEMENTS" "" "SOURCES;LIBRARIES" ${ARGN})
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES} vornix_test_support gtest_main)
    gtest_add_tests(TARGET ${target} SOURCES ${ARG_SOURCES} TEST_LIST cases)
    set_tests_properties(${cases} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120
                         WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    if(ARG_BOTH_PLACEMENTS)
      gtest_add_tests(TARGET ${target} SOURCES ${ARG_SOURCES} TEST_SUFFIX .appended TEST_LIST appended_cases)
      set_tests_properties(${appended_cases} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120
                           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                           ENVIRONMENT VORNIX_TEST_PAYLOAD_PLACEMENT=appended)
    endif()
  endfunction()

  add_subdirectory(tests/support)
  add_subdirectory(tests/diagnostics)
  add_subdirectory(tests/payload)
  add_subdirectory(tests/paths)
  add_subdirectory(tests/launcher)
  add_subdirectory(tests/real_program)
  add_subdirectory(tests/packer_windows)
endif()

add_subdirectory(examples/hello)
