# The strings an executable is built with: company name, product name and version.
#
#   vornix_add_build_settings(<target>
#       [COMPANY <text>]    absent or empty: VORNIX_COMPANY_NAME
#       [PRODUCT <text>]    absent or empty: VORNIX_PRODUCT_NAME
#       [VERSION <text>]    absent or empty: VORNIX_VERSION
#   )
#
# Generates <target>_build_settings.c, which defines the block of build settings
# (format/settings_block.h) with these strings, the default extraction template, no cache,
# no options and the block's version, and adds it to the target. The kit's launcher image gets its defaults so;
# `vornix-onefile build` writes every launcher's own. Every executable that links vornix_paths and
# expands templates needs exactly one such call. The texts are UTF-8 in CMake; the
# generated C holds only ASCII, with every other character written as an escape, so
# any text reaches the executable unchanged.
set(VORNIX_COMPANY_NAME "Vornix" CACHE STRING "Company name of built executables")
set(VORNIX_PRODUCT_NAME "Vornix Onefile Application" CACHE STRING "Product name of built executables")
set(VORNIX_VERSION "27.1.0.0" CACHE STRING "Version string of built executables")

# Sets <out_var> to the C wide string literal (with its L prefix) that holds <text>.
# Printable ASCII stays as it is, except backslash, quote and question mark (no
# trigraphs); other ASCII and C1 controls become three-digit octal escapes, which end
# by themselves; everything from U+00A0 up becomes a \u or \U escape, which the
# compiler writes as UTF-16. Text that is not well-formed UTF-8 stops the configuration.
function(_vornix_wide_c_literal text out_var)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" hex_length)
  set(literal "L\"")
  set(position 0)
  while(position LESS hex_length)
    string(SUBSTRING "${hex}" ${position} 2 lead_hex)
    math(EXPR lead "0x${lead_hex}")
    math(EXPR position "${position} + 2")
    if(lead LESS 128)
      set(code_point ${lead})
      set(continuations 0)
      set(smallest 0)
    elseif(lead GREATER_EQUAL 194 AND lead LESS 224)
      math(EXPR code_point "${lead} & 31")
      set(continuations 1)
      set(smallest 128)
    elseif(lead GREATER_EQUAL 224 AND lead LESS 240)
      math(EXPR code_point "${lead} & 15")
      set(continuations 2)
      set(smallest 2048)
    elseif(lead GREATER_EQUAL 240 AND lead LESS 245)
      math(EXPR code_point "${lead} & 7")
      set(continuations 3)
      set(smallest 65536)
    else()
      message(FATAL_ERROR "Build setting \"${text}\" is not well-formed UTF-8")
    endif()
    while(continuations GREATER 0)
      math(EXPR continuations "${continuations} - 1")
      if(NOT position LESS hex_length)
        message(FATAL_ERROR "Build setting \"${text}\" is not well-formed UTF-8")
      endif()
      string(SUBSTRING "${hex}" ${position} 2 next_hex)
      math(EXPR next "0x${next_hex}")
      math(EXPR position "${position} + 2")
      if(next LESS 128 OR next GREATER_EQUAL 192)
        message(FATAL_ERROR "Build setting \"${text}\" is not well-formed UTF-8")
      endif()
      math(EXPR code_point "(${code_point} << 6) | (${next} & 63)")
    endwhile()
    if(code_point LESS smallest OR code_point GREATER 1114111
       OR (code_point GREATER_EQUAL 55296 AND code_point LESS 57344))
      message(FATAL_ERROR "Build setting \"${text}\" is not well-formed UTF-8")
    endif()

    if(code_point EQUAL 92 OR code_point EQUAL 34 OR code_point EQUAL 63)
      string(ASCII ${code_point} character)
      string(APPEND literal "\\${character}")
    elseif(code_point GREATER_EQUAL 32 AND code_point LESS 127)
      string(ASCII ${code_point} character)
      string(APPEND literal "${character}")
    elseif(code_point LESS 160)
      math(EXPR high "${code_point} >> 6")
      math(EXPR middle "(${code_point} >> 3) & 7")
      math(EXPR low "${code_point} & 7")
      string(APPEND literal "\\${high}${middle}${low}")
    else()
      math(EXPR digits "${code_point}" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${digits}" 2 -1 digits)
      if(code_point LESS 65536)
        set(width 4)
        set(escape "\\u")
      else()
        set(width 8)
        set(escape "\\U")
      endif()
      string(LENGTH "${digits}" digit_count)
      while(digit_count LESS width)
        string(PREPEND digits "0")
        math(EXPR digit_count "${digit_count} + 1")
      endwhile()
      string(APPEND literal "${escape}${digits}")
    endif()
  endwhile()
  string(APPEND literal "\"")
  set(${out_var} "${literal}" PARENT_SCOPE)
endfunction()

function(vornix_add_build_settings target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "COMPANY;PRODUCT;VERSION" "")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vornix_add_build_settings(${target}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  foreach(setting COMPANY PRODUCT VERSION)
    if(NOT DEFINED ARG_${setting})
      set(ARG_${setting} "")
    endif()
  endforeach()
  if(ARG_COMPANY STREQUAL "")
    set(ARG_COMPANY "${VORNIX_COMPANY_NAME}")
  endif()
  if(ARG_PRODUCT STREQUAL "")
    set(ARG_PRODUCT "${VORNIX_PRODUCT_NAME}")
  endif()
  if(ARG_VERSION STREQUAL "")
    set(ARG_VERSION "${VORNIX_VERSION}")
  endif()
  _vornix_wide_c_literal("${ARG_COMPANY}" company)
  _vornix_wide_c_literal("${ARG_PRODUCT}" product)
  _vornix_wide_c_literal("${ARG_VERSION}" version)

  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_build_settings.c)
  # Written through a copy that changes only when the text does, so an unchanged
  # configuration rebuilds nothing.
  file(WRITE ${source}.new
       "/* Generated by vornix_add_build_settings for ${target}. */\n"
       "#include \"format/settings_block.h\"\n"
       "\n"
       "const struct build_settings_block build_settings = {\n"
       "    .marker = BUILD_SETTINGS_MARKER,\n"
       "    .company_name = ${company},\n"
       "    .product_name = ${product},\n"
       "    .version = ${version},\n"
       "    .extraction_template = L\"{TEMP}\\\\onefile_{PID}_{TIME_US}_{RANDOM}\",\n"
       "    .options_marker = BUILD_SETTINGS_OPTIONS_MARKER,\n"
       "    .format_version = BUILD_SETTINGS_VERSION,\n"
       "};\n")
  configure_file(${source}.new ${source} COPYONLY)
  target_sources(${target} PRIVATE ${source})
endfunction()
