# Building one-file launcher executables in this tree, exactly as users build them: with
# the packer's `build` and the launcher kit of this build (cmake/VornixKit.cmake), through
# the function of the installable package (cmake/package/VornixOnefileFunctions.cmake).
#
#   vornix_add_launcher(<target>
#       PAYLOAD <file>                 "WUZ" + compressed container, from any tool
#     | APPLICATION <target>           or an application packed alone (a library, or a
#                                      program in program mode)
#       [DECLARED_LENGTH <bytes>]
#       [COMPANY <name>] [PRODUCT <name>] [VERSION <a.b.c.d>] [CONSOLE] [ERROR_DIALOG]
#       [EXTRACT_DIR <template>] [CACHE] [CACHE_DIR <template>]
#       [ALLOW_UNSAFE_NAMES]            for payloads that test the launcher's own refusal
#       [PAYLOAD_PLACEMENT_THRESHOLD <bytes>])  for the placement after the image on small payloads
#
# The executable is <target>.exe in the current binary folder (the target property
# VORNIX_ONEFILE_EXECUTABLE); settings left out take VORNIX_COMPANY_NAME,
# VORNIX_PRODUCT_NAME and VORNIX_VERSION (cmake/VornixBuildSettings.cmake).
#
# The packer is a host program: configure this side with -DVORNIX_PACKER=<host
# build>/packer/vornix-onefile (scripts/build.sh does).
include(VornixBuildSettings)
include(${CMAKE_CURRENT_LIST_DIR}/package/VornixOnefileFunctions.cmake)

set(VORNIX_PACKER "" CACHE FILEPATH "The host packer, vornix-onefile, that builds launchers")
if(NOT VORNIX_PACKER)
  message(FATAL_ERROR "VORNIX_PACKER is not set: the Windows side builds its launchers with the "
                      "host packer. Build the host side first and configure this side with "
                      "-DVORNIX_PACKER=<host build>/packer/vornix-onefile (scripts/build.sh does both).")
endif()

function(vornix_add_launcher target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "CONSOLE;CACHE;ALLOW_UNSAFE_NAMES;ERROR_DIALOG" "PAYLOAD;APPLICATION;DECLARED_LENGTH;COMPANY;PRODUCT;VERSION;EXTRACT_DIR;CACHE_DIR;PAYLOAD_PLACEMENT_THRESHOLD" "")
  if(ARG_UNPARSED_ARGUMENTS OR (NOT ARG_PAYLOAD AND NOT ARG_APPLICATION))
    message(FATAL_ERROR "vornix_add_launcher(${target}): needs PAYLOAD <file> or APPLICATION <target>; unknown: ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  # The kit (VORNIX_KIT_DIR, VORNIX_KIT_IMAGE) is defined once the launcher's libraries are.
  vornix_onefile_use_packer(PACKER ${VORNIX_PACKER} KIT ${VORNIX_KIT_DIR}
    DEPENDS launcher_kit vornix_launcher_image ${VORNIX_KIT_IMAGE} ${VORNIX_KIT_DIR}/kit.txt)
  set(extra_arguments)
  if(DEFINED ARG_DECLARED_LENGTH)
    set(extra_arguments DECLARED_LENGTH ${ARG_DECLARED_LENGTH})
  endif()
  foreach(setting EXTRACT_DIR CACHE_DIR PAYLOAD_PLACEMENT_THRESHOLD)
    if(DEFINED ARG_${setting})
      list(APPEND extra_arguments ${setting} "${ARG_${setting}}")
    endif()
  endforeach()
  foreach(switch CACHE CONSOLE ALLOW_UNSAFE_NAMES ERROR_DIALOG)
    if(ARG_${switch})
      list(APPEND extra_arguments ${switch})
    endif()
  endforeach()
  if(NOT ARG_COMPANY)
    set(ARG_COMPANY "${VORNIX_COMPANY_NAME}")
  endif()
  if(NOT ARG_PRODUCT)
    set(ARG_PRODUCT "${VORNIX_PRODUCT_NAME}")
  endif()
  if(NOT ARG_VERSION)
    set(ARG_VERSION "${VORNIX_VERSION}")
  endif()
  if(ARG_APPLICATION)
    set(contents APPLICATION ${ARG_APPLICATION})
  else()
    set(contents PAYLOAD ${ARG_PAYLOAD})
  endif()
  vornix_onefile_add_executable(${target} ${contents} ${extra_arguments}
    COMPANY "${ARG_COMPANY}" PRODUCT "${ARG_PRODUCT}" VERSION "${ARG_VERSION}")
endfunction()
