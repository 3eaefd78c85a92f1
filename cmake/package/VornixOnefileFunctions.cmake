# Building one-file launcher executables with `vornix-onefile build`, from CMake.
#
#   vornix_onefile_add_executable(<target>
#       APPLICATION <target or file>   the application library (a DLL exporting run_code),
#                                      or a 64-bit program (an .exe, program mode);
#                                      packed first, then DATA and FILES
#     | PAYLOAD <file>                 or a payload file made by any tool
#       [DATA <folder>...]             every file below each folder, at its relative path
#       [FILES <file>...]              single files, at the top level
#       [OUTPUT_NAME <name>]           the executable's name without ".exe"; default <target>
#       [COMPANY <text>] [PRODUCT <text>] [VERSION <a.b.c.d>]
#                                      the version block and the {COMPANY}, {PRODUCT} and
#                                      {VERSION} tokens; default: the packer's defaults
#       [ICON <file.ico> | ICON <png>...]   one .ico file, or seven PNG files (16 to 256 pixels)
#       [DECLARED_LENGTH <bytes>]      with PAYLOAD: the bytes after the magic the launcher
#                                      may read; default: the rest of the file
#       [CONSOLE]                      a console program instead of a GUI one
#       [ERROR_DIALOG]                 a failure that no standard stream shows goes to a
#                                      message box (--error-dialog)
#       [EXTRACT_DIR <template>]       the folder each run unpacks into and removes
#                                      (`vornix-onefile build --help`, --extract-dir)
#       [CACHE [CACHE_DIR <template>]] unpack once per payload into a cache folder that
#                                      later runs check and reuse (--cache, --cache-dir)
#       [ALLOW_UNSAFE_NAMES]           with PAYLOAD, for tests only: build although names
#                                      are unsafe (the launcher refuses them when it runs)
#       [PAYLOAD_PLACEMENT_THRESHOLD <bytes>]  for tests only: place a payload of more bytes
#                                      after the image instead of 1 GiB
#   )
#
# Adds <target>, built with ALL, which runs the packer's `build` with the launcher kit and
# writes <OUTPUT_NAME>.exe into CMAKE_RUNTIME_OUTPUT_DIRECTORY, or else the current binary
# folder. Its path is the target property VORNIX_ONEFILE_EXECUTABLE, for example
#   install(PROGRAMS $<TARGET_PROPERTY:MyApp,VORNIX_ONEFILE_EXECUTABLE> DESTINATION bin)
# The executable is built again when the application, a file below DATA (folders are listed
# when CMake configures), FILES, ICON, the payload, the packer or the kit change.
#
# vornix_onefile_use_packer(PACKER <file> KIT <folder> [DEPENDS <file or target>...]) names
# the packer and the kit that the function uses (VornixOnefileConfig.cmake does so for an
# installed package; the project's own build does so for its tests).

# Sets <out_var> to whether <text> is a version the packer accepts: four numbers of 0 to
# 65535 without leading zeros. Checked here so that a wrong VERSION stops the configuration
# rather than the build; the packer's own parser is tested against the same table of cases.
function(vornix_onefile_version_is_valid text out_var)
  string(REGEX MATCH "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)$"
         matched "${text}")
  set(valid FALSE)
  if(matched)
    set(valid TRUE)
    foreach(number IN ITEMS ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
      string(LENGTH "${number}" digits)
      if(digits GREATER 5 OR number GREATER 65535)
        set(valid FALSE)
      endif()
    endforeach()
  endif()
  set(${out_var} ${valid} PARENT_SCOPE)
endfunction()

function(vornix_onefile_use_packer)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "PACKER;KIT" "DEPENDS")
  if(NOT ARG_PACKER OR NOT ARG_KIT)
    message(FATAL_ERROR "vornix_onefile_use_packer: PACKER and KIT are required")
  endif()
  set_property(GLOBAL PROPERTY VORNIX_ONEFILE_PACKER "${ARG_PACKER}")
  set_property(GLOBAL PROPERTY VORNIX_ONEFILE_KIT "${ARG_KIT}")
  set_property(GLOBAL PROPERTY VORNIX_ONEFILE_BUILD_DEPENDS "${ARG_DEPENDS}")
endfunction()

function(vornix_onefile_add_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CONSOLE;CACHE;ALLOW_UNSAFE_NAMES;ERROR_DIALOG"
    "APPLICATION;PAYLOAD;OUTPUT_NAME;COMPANY;PRODUCT;VERSION;DECLARED_LENGTH;EXTRACT_DIR;CACHE_DIR;PAYLOAD_PLACEMENT_THRESHOLD"
    "DATA;FILES;ICON")
  set(where "vornix_onefile_add_executable(${target})")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${where}: unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  get_property(packer GLOBAL PROPERTY VORNIX_ONEFILE_PACKER)
  get_property(kit GLOBAL PROPERTY VORNIX_ONEFILE_KIT)
  get_property(build_depends GLOBAL PROPERTY VORNIX_ONEFILE_BUILD_DEPENDS)
  if(NOT packer)
    message(FATAL_ERROR "${where}: no packer; call find_package(VornixOnefile) first")
  endif()
  if((DEFINED ARG_APPLICATION AND DEFINED ARG_PAYLOAD)
     OR (NOT DEFINED ARG_APPLICATION AND NOT DEFINED ARG_PAYLOAD))
    message(FATAL_ERROR "${where}: give either APPLICATION or PAYLOAD")
  endif()
  if(DEFINED ARG_PAYLOAD AND (ARG_DATA OR ARG_FILES))
    message(FATAL_ERROR "${where}: DATA and FILES go with APPLICATION; a PAYLOAD holds its files")
  endif()
  if(DEFINED ARG_DECLARED_LENGTH AND NOT (DEFINED ARG_PAYLOAD AND ARG_DECLARED_LENGTH MATCHES "^[0-9]+$"))
    message(FATAL_ERROR "${where}: DECLARED_LENGTH needs PAYLOAD and a byte count")
  endif()
  if(DEFINED ARG_VERSION)
    vornix_onefile_version_is_valid("${ARG_VERSION}" valid)
    if(NOT valid)
      message(FATAL_ERROR "${where}: VERSION \"${ARG_VERSION}\" is not four numbers of 0 to 65535 "
                          "without leading zeros, such as 1.2.0.0")
    endif()
  endif()
  if(DEFINED ARG_CACHE_DIR AND NOT ARG_CACHE)
    message(FATAL_ERROR "${where}: CACHE_DIR goes with CACHE")
  endif()
  if(DEFINED ARG_EXTRACT_DIR AND ARG_CACHE)
    message(FATAL_ERROR "${where}: EXTRACT_DIR and CACHE exclude each other; name the cache folder with CACHE_DIR")
  endif()
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME ${target})
  endif()
  if(CMAKE_RUNTIME_OUTPUT_DIRECTORY)
    set(output ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${ARG_OUTPUT_NAME}.exe)
  else()
    set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_OUTPUT_NAME}.exe)
  endif()

  set(command ${packer} build --kit ${kit} -o ${output})
  if(ARG_CONSOLE)
    list(APPEND command --console)
  endif()
  if(ARG_ERROR_DIALOG)
    list(APPEND command --error-dialog)
  endif()
  set(depends ${packer} ${build_depends})
  if(DEFINED ARG_PAYLOAD)
    get_filename_component(payload "${ARG_PAYLOAD}" ABSOLUTE)
    list(APPEND command --payload ${payload})
    list(APPEND depends ${payload})
    if(DEFINED ARG_DECLARED_LENGTH)
      list(APPEND command --declared-length ${ARG_DECLARED_LENGTH})
    endif()
    if(ARG_ALLOW_UNSAFE_NAMES)
      list(APPEND command --allow-unsafe-names)
    endif()
  else()
    if(TARGET ${ARG_APPLICATION})
      get_target_property(type ${ARG_APPLICATION} TYPE)
      if(NOT (type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "EXECUTABLE") OR NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
        message(FATAL_ERROR "${where}: APPLICATION ${ARG_APPLICATION} must be a SHARED library or an "
                            "executable built for Windows (configure with the mingw-w64 toolchain file)")
      endif()
      list(APPEND command $<TARGET_FILE:${ARG_APPLICATION}>)
      list(APPEND depends ${ARG_APPLICATION})
    else()
      get_filename_component(application "${ARG_APPLICATION}" ABSOLUTE)
      list(APPEND command ${application})
      list(APPEND depends ${application})
    endif()
    foreach(folder IN LISTS ARG_DATA)
      get_filename_component(folder "${folder}" ABSOLUTE)
      file(GLOB_RECURSE folder_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
      list(APPEND command ${folder})
      list(APPEND depends ${folder_files})
    endforeach()
    foreach(file IN LISTS ARG_FILES)
      get_filename_component(file "${file}" ABSOLUTE)
      list(APPEND command ${file})
      list(APPEND depends ${file})
    endforeach()
  endif()
  foreach(setting COMPANY PRODUCT VERSION)
    if(DEFINED ARG_${setting})
      string(TOLOWER ${setting} option)
      list(APPEND command --${option} "${ARG_${setting}}")
    endif()
  endforeach()
  # The packer checks the templates (before it writes anything) and names what is wrong.
  if(DEFINED ARG_EXTRACT_DIR)
    list(APPEND command --extract-dir "${ARG_EXTRACT_DIR}")
  endif()
  if(ARG_CACHE)
    list(APPEND command --cache)
  endif()
  if(DEFINED ARG_PAYLOAD_PLACEMENT_THRESHOLD)
    list(APPEND command --payload-placement-threshold ${ARG_PAYLOAD_PLACEMENT_THRESHOLD})
  endif()
  if(DEFINED ARG_CACHE_DIR)
    list(APPEND command --cache-dir "${ARG_CACHE_DIR}")
  endif()
  foreach(icon IN LISTS ARG_ICON)
    get_filename_component(icon "${icon}" ABSOLUTE)
    list(APPEND command --icon ${icon})
    list(APPEND depends ${icon})
  endforeach()

  add_custom_command(OUTPUT ${output}
    COMMAND ${command}
    DEPENDS ${depends}
    COMMENT "Building one-file executable ${ARG_OUTPUT_NAME}.exe"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
  set_target_properties(${target} PROPERTIES VORNIX_ONEFILE_EXECUTABLE ${output})
endfunction()
