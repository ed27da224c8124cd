# Helpers shared by every subsystem's CMakeLists.txt.

# The folder name of this system's backend: code that differs between
# systems lies in win32/ and posix/ folders (src/platform/, and tests of what
# one system does beside the shared tests).
if(WIN32)
  set(QORN_BACKEND win32)
else()
  set(QORN_BACKEND posix)
endif()

# zlib: the system's on Linux; Debian's mingw zlib, linked statically, on Windows.
function(qorn_find_zlib)
  if(WIN32)
    find_library(QORN_ZLIB_STATIC NAMES libz.a REQUIRED)
    find_path(QORN_ZLIB_INCLUDE zlib.h REQUIRED)
    add_library(qorn_zlib INTERFACE)
    target_link_libraries(qorn_zlib INTERFACE ${QORN_ZLIB_STATIC})
    target_include_directories(qorn_zlib SYSTEM INTERFACE ${QORN_ZLIB_INCLUDE})
  else()
    find_package(ZLIB REQUIRED)
    add_library(qorn_zlib INTERFACE)
    target_link_libraries(qorn_zlib INTERFACE ZLIB::ZLIB)
  endif()
endfunction()

# GoogleTest: Debian's libgtest natively, built from Debian's googletest
# sources for the mingw targets. Under Wine every test program runs through
# cmake/wine-run (a throw-away prefix under the build folder, WINEDEBUG=-all,
# a virtual display when none is set; scripts/wine-env).
macro(qorn_setup_tests)
  enable_testing()
  if(WIN32)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    add_library(qorn_gtest INTERFACE)
    target_link_libraries(qorn_gtest INTERFACE gtest)
    add_library(qorn_gtest_main INTERFACE)
    target_link_libraries(qorn_gtest_main INTERFACE gtest_main)
    # scripts/wine-env finds Wine for everything that runs Windows programs.
    execute_process(COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/wine-env --print-wine64
                    OUTPUT_VARIABLE QORN_WINE64 OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64" AND QORN_WINE64)
      set(QORN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
      configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run @ONLY
                     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)
    endif()
  else()
    find_package(GTest REQUIRED)
    add_library(qorn_gtest INTERFACE)
    target_link_libraries(qorn_gtest INTERFACE GTest::gtest)
    add_library(qorn_gtest_main INTERFACE)
    target_link_libraries(qorn_gtest_main INTERFACE GTest::gtest_main)
  endif()
endmacro()

# qorn_library(NAME SOURCES ... [DEPS ...]): one static library per subsystem,
# named qorn_NAME, with src/ as its include root.
function(qorn_library name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  add_library(qorn_${name} STATIC ${arg_SOURCES})
  target_include_directories(qorn_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(qorn_${name} PUBLIC ${arg_DEPS})
  set_property(GLOBAL APPEND PROPERTY QORN_LIBRARIES qorn_${name})
endfunction()

# qorn_test_sources(VAR): the test files of the calling folder, the shared
# *_test.cc and those of this system's backend folder.
function(qorn_test_sources var)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc
       ${CMAKE_CURRENT_SOURCE_DIR}/${QORN_BACKEND}/*_test.cc)
  set(${var} ${sources} PARENT_SCOPE)
endfunction()

# qorn_test(NAME SOURCES ... [DEPS ...] [LABELS ...] [NO_MAIN]): one test
# program, registered with ctest as a whole (a Wine start costs seconds, so
# cases are not discovered one by one).
function(qorn_test name)
  cmake_parse_arguments(arg "NO_MAIN" "" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT QORN_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  if(arg_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${arg_DEPS} qorn_gtest)
  else()
    target_link_libraries(${name} PRIVATE ${arg_DEPS} qorn_gtest_main)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
  if(arg_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}")
  endif()
endfunction()

# qorn_fuzzer(NAME SOURCES ... [DEPS ...]): a libFuzzer target in the fuzz
# preset; elsewhere the same target linked with a standalone runner that
# replays a fixed set of inputs, so every test run exercises it.
function(qorn_fuzzer name)
  cmake_parse_arguments(arg "" "" "SOURCES;DEPS" ${ARGN})
  if(QORN_FUZZ)
    add_executable(${name} ${arg_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/seed_export.cc)
    target_link_libraries(${name} PRIVATE ${arg_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    set_property(GLOBAL APPEND PROPERTY QORN_FUZZERS ${name})
  elseif(QORN_BUILD_TESTS AND NOT WIN32)
    add_executable(${name} ${arg_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fuzz/standalone_runner.cc)
    target_link_libraries(${name} PRIVATE ${arg_DEPS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    add_test(NAME ${name} COMMAND ${name})
    # The inputs that once crashed or stalled the target, replayed as they
    # are (a new one is seen at the next build).
    set(regressions ${CMAKE_SOURCE_DIR}/tests/fuzz/regressions/${name})
    file(GLOB regression_inputs CONFIGURE_DEPENDS ${regressions}/*)
    if(regression_inputs)
      add_test(NAME ${name}_regressions COMMAND ${name} ${regressions})
      set_tests_properties(${name}_regressions PROPERTIES TIMEOUT 120)
    endif()
  endif()
endfunction()
