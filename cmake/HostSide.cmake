# Host side: the packer (portable C++17 with libzstd) and its tests.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd=1.5.4)
set(VORNIX_PACKER_ZSTD PkgConfig::ZSTD)

set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
if(BUILD_TESTING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  include(GoogleTest)
endif()

# VORNIX_FUZZ (scripts/fuzz.sh, with clang): everything instrumented for libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer, and only the libraries and fuzz targets.
option(VORNIX_FUZZ "Build the fuzz targets with libFuzzer and sanitizers (clang)" OFF)
if(VORNIX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -g)
  add_link_options(-fsanitize=address,undefined)
  add_subdirectory(resources)
  add_subdirectory(packer)
  add_subdirectory(tests/fuzz)
  return()
endif()

# VORNIX_SANITIZE (scripts/test.sh's second host build, build/host-asan): the packer, its
# tests and the replays of the fuzz inputs with AddressSanitizer and UndefinedBehaviorSanitizer,
# so that a read past a buffer ends a test instead of passing unseen. The first fault ends the
# process.
option(VORNIX_SANITIZE "Build the host side with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VORNIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address,undefined)
endif()

add_subdirectory(resources)
add_subdirectory(packer)
add_subdirectory(cmake/package)
if(BUILD_TESTING)
  add_subdirectory(tests/fuzz)
  add_subdirectory(tests/host_support)
  add_subdirectory(tests/resources)
  add_subdirectory(tests/packer)
endif()
