# Builds one gauge module from two copies of its sources, in two folders at
# different depths, and checks that both give the bytes of the module the
# build itself made: nothing of where a checkout lies may reach a module.
#
#   cmake -DSOURCE_DIR=<checkout> -DWORK_DIR=<scratch> -DMODULE=<name>
#         -DREFERENCE=<the build's module file> -DTOOLCHAIN_FILE=<file>
#         -DGENERATOR=<generator> -DMAKE_PROGRAM=<program> -DBUILD_TYPE=<type>
#         -P reproducible_build.cmake
foreach(var SOURCE_DIR WORK_DIR MODULE REFERENCE TOOLCHAIN_FILE GENERATOR MAKE_PROGRAM BUILD_TYPE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "reproducible_build: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS ${REFERENCE})
  message(FATAL_ERROR "reproducible_build: ${REFERENCE} has not been built")
endif()

# What a module is built from; the host and the tests stay out (the copies
# are configured with GAUGE_MODULES_ONLY).
set(sources CMakeLists.txt cmake framework gauges art)

file(REMOVE_RECURSE ${WORK_DIR})
foreach(place one/checkout another/folder/further/down/checkout)
  set(copy ${WORK_DIR}/${place})
  file(MAKE_DIRECTORY ${copy})
  foreach(item ${sources})
    file(COPY ${SOURCE_DIR}/${item} DESTINATION ${copy})
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${copy} -B ${copy}/build/cross -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE} -DGAUGE_MODULES_ONLY=ON
    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  if(status EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${copy}/build/cross --target ${MODULE}
                    RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  endif()
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "reproducible_build: building ${MODULE} in ${copy} failed:\n${log}")
  endif()
  set(built ${copy}/build/Gauges/${MODULE}.gau)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${REFERENCE} ${built} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    file(SHA256 ${REFERENCE} want)
    file(SHA256 ${built} got)
    message(FATAL_ERROR "reproducible_build: ${built} (sha256 ${got}) differs from ${REFERENCE} (sha256 ${want})")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "${MODULE}.gau: the same bytes from both other folders")
