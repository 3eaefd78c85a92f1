# Test probes that carry a payload file in their read-only data, linked by this tree
# (launchers for users are made by `vornix-onefile build`).
#
#   vornix_add_payload_executable(<target>
#       PAYLOAD <file>                 "WUZ" followed by the compressed stream
#       [DECLARED_LENGTH <bytes>]      bytes after the magic the reader may consume;
#                                      default: the rest of the file
#       SOURCES <source>...
#       [LIBRARIES <library>...])
#
# The payload is placed with .incbin at link time: the executable maps it with its image
# and nothing copies it at run time. Any payload file serves, including ones made by
# other tools.
set(VORNIX_PAYLOAD_ASM_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/embed_payload.S.in)

function(vornix_add_payload_executable target)
  cmake_parse_arguments(ARG "" "PAYLOAD;DECLARED_LENGTH" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT ARG_PAYLOAD)
    message(FATAL_ERROR "vornix_add_payload_executable(${target}): PAYLOAD is required")
  endif()
  get_filename_component(payload_file "${ARG_PAYLOAD}" ABSOLUTE)
  if(DEFINED ARG_DECLARED_LENGTH)
    if(NOT ARG_DECLARED_LENGTH MATCHES "^[0-9]+$")
      message(FATAL_ERROR "vornix_add_payload_executable(${target}): DECLARED_LENGTH must be a byte count")
    endif()
    set(declared_length "${ARG_DECLARED_LENGTH}")
  else()
    set(declared_length "payload_data_end - payload_data - 3")
  endif()
  set(asm_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.S)
  configure_file(${VORNIX_PAYLOAD_ASM_TEMPLATE} ${asm_file} @ONLY)
  set_source_files_properties(${asm_file} PROPERTIES OBJECT_DEPENDS "${payload_file}")
  add_executable(${target} ${ARG_SOURCES} ${asm_file})
  target_link_libraries(${target} PRIVATE ${ARG_LIBRARIES})
endfunction()
