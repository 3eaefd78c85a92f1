# The installable package as a user meets it: both sides of this build installed into one
# prefix, the prefix moved elsewhere, and examples/consumer configured and built against
# it with the installed toolchain file; the executable's version block and payload read
# back with the installed packer.
#
#   cmake -DHOST_BUILD=<dir> -DWINDOWS_BUILD=<dir> -DSOURCE_DIR=<repo> -DWORK_DIR=<dir>
#         -P consumer_project_test.cmake
foreach(variable HOST_BUILD WINDOWS_BUILD SOURCE_DIR WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
if(NOT EXISTS ${WINDOWS_BUILD}/kit/kit.txt)
  message(FATAL_ERROR "no launcher kit in ${WINDOWS_BUILD}: build the Windows side first")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed (${status}): ${ARGN}\n${out}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(staging ${WORK_DIR}/staging)
set(prefix ${WORK_DIR}/moved-prefix)
run(${CMAKE_COMMAND} --install ${HOST_BUILD} --prefix ${staging})
run(${CMAKE_COMMAND} --install ${WINDOWS_BUILD} --prefix ${staging})
file(RENAME ${staging} ${prefix})
foreach(installed bin/vornix-onefile lib/cmake/VornixOnefile/VornixOnefileConfig.cmake
                  lib/cmake/VornixOnefile/VornixOnefileConfigVersion.cmake
                  share/vornix-onefile/kit/kit.txt share/vornix-onefile/mingw-w64-x86_64.cmake)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()

set(build ${WORK_DIR}/consumer)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/consumer -B ${build} -G Ninja
    -DCMAKE_TOOLCHAIN_FILE=${prefix}/share/vornix-onefile/mingw-w64-x86_64.cmake
    -DVornixOnefile_DIR=${prefix}/lib/cmake/VornixOnefile)
run(${CMAKE_COMMAND} --build ${build})
set(executable ${build}/Greeter.exe)
if(NOT EXISTS ${executable})
  message(FATAL_ERROR "the consumer's build made no ${executable}")
endif()

run(${prefix}/bin/vornix-onefile info ${executable})
foreach(expected "CompanyName: +Example Consumer Ltd\n" "ProductName: +Greeter Example\n"
                 "FileVersion: +2.4.0.0\n" "OriginalFilename: +Greeter.exe\n"
                 "subsystem: +Windows GUI \\(2\\), version 6.0\n" "entries: +2\n")
  if(NOT output MATCHES "${expected}")
    message(FATAL_ERROR "info does not show \"${expected}\":\n${output}")
  endif()
endforeach()
if(NOT output MATCHES "extraction folder: +\\{TEMP\\}\\\\onefile_")
  message(FATAL_ERROR "info does not show the per-run extraction folder:\n${output}")
endif()
run(${prefix}/bin/vornix-onefile info ${build}/GreeterCached.exe)
if(NOT output MATCHES "cache folder: +\\{CACHE_DIR\\}\\\\\\{COMPANY\\}\\\\\\{PRODUCT\\}\\\\\\{VERSION\\}-[0-9a-f]+\n")
  message(FATAL_ERROR "info does not show the cache folder of GreeterCached.exe:\n${output}")
endif()
run(${prefix}/bin/vornix-onefile list ${executable})
if(NOT output MATCHES "^ +[0-9]+  greeter.dll\n +6  messages\\\\hello.txt\nmode: library \\(greeter.dll is loaded and its run_code called\\)\n$")
  message(FATAL_ERROR "unexpected entries:\n${output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
