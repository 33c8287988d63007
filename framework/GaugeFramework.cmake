# The gauge framework for CMake: add_gauge() builds a gauge module from a
# gauge's own sources and bitmaps and the framework's module contract.
#
# Reached three ways, each giving the same add_gauge:
#   find_package(GaugeFramework)        after `cmake --install` of a checkout
#   add_subdirectory(<checkout>/framework gauge-framework)
#   this project's own build (framework/CMakeLists.txt)
# A gauge module is a 32-bit Windows library: configure with the cross
# toolchain file beside this one (toolchain-mingw-i686.cmake).
include_guard(GLOBAL)

if(NOT WIN32 OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(toolchain ${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake)  # as installed
  if(NOT EXISTS ${toolchain})
    get_filename_component(toolchain ${CMAKE_CURRENT_LIST_DIR}/../cmake/toolchain-mingw-i686.cmake ABSOLUTE)
  endif()
  message(FATAL_ERROR "GaugeFramework: gauge modules are 32-bit Windows libraries; configure with "
                      "-DCMAKE_TOOLCHAIN_FILE=${toolchain}")
endif()
enable_language(RC)

# The folder holding framework/, which gauge sources include from
# ("framework/gauge.h").
get_filename_component(GAUGE_FRAMEWORK_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(GAUGE_FRAMEWORK_ROOT ${GAUGE_FRAMEWORK_ROOT} CACHE INTERNAL "")

# The module contract, compiled into every gauge: the entry routine, the
# two exported records, the gauge header and its lifecycle routines, the
# floating-point guard of host-called routines.
set(GAUGE_FRAMEWORK_SOURCES ${GAUGE_FRAMEWORK_ROOT}/framework/module.cpp ${GAUGE_FRAMEWORK_ROOT}/framework/fpguard.cpp
    CACHE INTERNAL "")

# What every module is built with: 64-bit IEEE doubles in SSE2, no time
# stamp and one fixed image base, so that the same sources give the same
# bytes wherever they are built (left to itself, the linker derives a base
# from the output file's path). All modules share that base; they stay
# relocatable, and a panel that loads several into one process has the
# loader move all but the first. -Wno-missing-field-initializers: GCC 12
# warns of every designated initializer that leaves a member out, and a
# gauge's records name only the members they set; the host's words are 0.
#
# gauge_framework: no C runtime, no imports, as this project's seven gauges.
add_library(gauge_framework INTERFACE)
target_include_directories(gauge_framework INTERFACE ${GAUGE_FRAMEWORK_ROOT})
target_compile_features(gauge_framework INTERFACE cxx_std_20)
target_compile_options(gauge_framework INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-O2 -msse2 -mfpmath=sse -ffreestanding -fno-exceptions -fno-rtti
    -fno-asynchronous-unwind-tables -fno-stack-protector -fno-threadsafe-statics -Wall -Wextra -Wno-missing-field-initializers -Werror>)
target_link_options(gauge_framework INTERFACE
  -nostdlib -Wl,--entry,_DllMain@12 -Wl,--dynamicbase,--nxcompat -Wl,--no-insert-timestamp -Wl,--image-base,0x10000000)

# gauge_framework_runtime: with the C runtime, as the toolchain builds a
# library by default: the runtime's start-up as the entry point, C++
# exceptions, and the runtime's own libraries linked in, so that the module
# imports only the system's (KERNEL32.dll, msvcrt.dll).
add_library(gauge_framework_runtime INTERFACE)
target_include_directories(gauge_framework_runtime INTERFACE ${GAUGE_FRAMEWORK_ROOT})
target_compile_features(gauge_framework_runtime INTERFACE cxx_std_20)
target_compile_options(gauge_framework_runtime INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-O2 -msse2 -mfpmath=sse -Wall -Wextra -Wno-missing-field-initializers>)
target_link_options(gauge_framework_runtime INTERFACE
  -static -Wl,--dynamicbase,--nxcompat -Wl,--no-insert-timestamp -Wl,--image-base,0x10000000)

# gauge_version_resource(<target> NAME <gauge> COMPANY <publisher> VERSION <a.b.c.d>)
# Writes gauge_version.rc, the version resource of a module (ProductName the
# gauge's name, CompanyName the publisher, file and product version), into
# a folder of the target's own on its resource include path: the module's
# resource script includes it (#include "gauge_version.rc").
function(gauge_version_resource target)
  cmake_parse_arguments(V "" "NAME;COMPANY;VERSION" "" ${ARGN})
  foreach(text NAME COMPANY)
    if(NOT V_${text} MATCHES "^[ !#-~]+$")
      message(FATAL_ERROR "${target}: ${text} \"${V_${text}}\" must be printable ASCII without a double quote")
    endif()
  endforeach()
  if(NOT V_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "${target}: VERSION \"${V_VERSION}\" is not up to four numbers such as 1.2 or 1.2.0.3")
  endif()
  string(REPLACE "." ";" parts ${V_VERSION})
  list(LENGTH parts count)
  while(count LESS 4)
    list(APPEND parts 0)
    list(LENGTH parts count)
  endwhile()
  foreach(part ${parts})
    if(part GREATER 65535)
      message(FATAL_ERROR "${target}: VERSION \"${V_VERSION}\" has a number above 65535")
    endif()
  endforeach()
  list(JOIN parts ", " GAUGE_VERSION_WORDS)
  set(GAUGE_COMPANY ${V_COMPANY})
  set(GAUGE_PRODUCT ${V_NAME})
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/${target}_version)
  configure_file(${GAUGE_FRAMEWORK_ROOT}/framework/gauge_version.rc.in ${folder}/gauge_version.rc @ONLY)
  target_include_directories(${target} PRIVATE $<$<COMPILE_LANGUAGE:RC>:${folder}>)
endfunction()

# add_gauge(<name> SOURCES <file>... COMPANY <publisher> [VERSION <a.b.c.d>]
#           [RESOURCES <file.rc>...] [NO_RUNTIME] [OUTPUT_DIRECTORY <folder>]
#           [TARGET <target>])
# Builds the gauge module <name>.gau (target <name>, or TARGET) from the gauge's
# sources (its records and routines), its resource scripts (its bitmaps;
# each includes "gauge_version.rc", the version resource made from COMPANY,
# VERSION (1.0.0.0 unless given) and the gauge's name) and the framework.
# Built with the C runtime, as the toolchain builds a library by default,
# or with NO_RUNTIME without: then the module imports nothing and the
# gauge's code may use no library. It lands in OUTPUT_DIRECTORY, else in
# the current binary folder.
function(add_gauge name)
  cmake_parse_arguments(G "NO_RUNTIME" "COMPANY;VERSION;OUTPUT_DIRECTORY;TARGET" "SOURCES;RESOURCES" ${ARGN})
  if(G_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "add_gauge(${name}): unknown arguments ${G_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT G_SOURCES)
    message(FATAL_ERROR "add_gauge(${name}): SOURCES names the gauge's sources")
  endif()
  if(NOT DEFINED G_COMPANY)
    message(FATAL_ERROR "add_gauge(${name}): COMPANY names the gauge's publisher, for its version resource")
  endif()
  if(NOT G_VERSION)
    set(G_VERSION 1.0.0.0)
  endif()
  if(NOT G_OUTPUT_DIRECTORY)
    set(G_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT G_TARGET)
    set(G_TARGET ${name})
  endif()
  set(framework gauge_framework_runtime)
  if(G_NO_RUNTIME)
    set(framework gauge_framework)
  endif()
  add_library(${G_TARGET} MODULE ${G_SOURCES} ${GAUGE_FRAMEWORK_SOURCES} ${G_RESOURCES})
  target_link_libraries(${G_TARGET} PRIVATE ${framework})
  target_compile_definitions(${G_TARGET} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:GAUGE_NAME="${name}">)
  set_target_properties(${G_TARGET} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".gau"
                        LIBRARY_OUTPUT_DIRECTORY ${G_OUTPUT_DIRECTORY})
  gauge_version_resource(${G_TARGET} NAME ${name} COMPANY "${G_COMPANY}" VERSION ${G_VERSION})
  # A resource script is compiled again when a bitmap beside it changes.
  foreach(rc ${G_RESOURCES})
    get_filename_component(rc ${rc} ABSOLUTE)
    get_filename_component(folder ${rc} DIRECTORY)
    file(GLOB bitmaps CONFIGURE_DEPENDS ${folder}/*.bmp)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${bitmaps} ${GAUGE_FRAMEWORK_ROOT}/framework/version.rc)
  endforeach()
endfunction()
