# Building a one-file launcher executable from a payload file.
#
#   vornix_add_launcher(<target>
#       PAYLOAD <file>                 "WUZ" + compressed container, from any tool
#       [DECLARED_LENGTH <bytes>]
#       [COMPANY <name>] [PRODUCT <name>] [VERSION <a.b.c.d>])
#
# The executable is the launcher's entry point and library with the payload in its
# read-only data: a GUI-subsystem program that extracts, runs and cleans up.
function(vornix_add_launcher target)
  cmake_parse_arguments(ARG "" "PAYLOAD;DECLARED_LENGTH;COMPANY;PRODUCT;VERSION" "" ${ARGN})
  set(length_argument)
  if(DEFINED ARG_DECLARED_LENGTH)
    set(length_argument DECLARED_LENGTH ${ARG_DECLARED_LENGTH})
  endif()
  vornix_add_payload_executable(${target} PAYLOAD ${ARG_PAYLOAD} ${length_argument}
                                SOURCES $<TARGET_OBJECTS:vornix_launcher_entry>
                                LIBRARIES vornix_launcher)
  target_link_options(${target} PRIVATE ${VORNIX_LAUNCHER_LINK_OPTIONS})
  set(settings_arguments)
  foreach(setting COMPANY PRODUCT VERSION)
    if(DEFINED ARG_${setting})
      list(APPEND settings_arguments ${setting} "${ARG_${setting}}")
    endif()
  endforeach()
  vornix_add_build_settings(${target} ${settings_arguments})
endfunction()
