# Build helpers: one line per module, test binary or benchmark.

add_library(molvek_options INTERFACE)
target_include_directories(molvek_options INTERFACE ${PROJECT_SOURCE_DIR})
# -pthread everywhere (GTK's flags carry it too), so that one precompiled header suits every target.
target_compile_options(molvek_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers -pthread)
target_compile_definitions(molvek_options INTERFACE BOOST_ASIO_NO_DEPRECATED)
if(MOLVEK_WERROR)
  target_compile_options(molvek_options INTERFACE -Werror)
endif()
target_link_libraries(molvek_options INTERFACE Threads::Threads)

# A test binary's own sources are compiled without optimisation in an optimised build: half of a
# cold build's compile time is test sources, -O0 takes about 40% off each, and what they test (the
# modules, the application) keeps the build's own optimisation. A build that chooses its flags
# itself (the sanitizer's) keeps them.
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  set(MOLVEK_TEST_OPTIMIZE -O0)
else()
  set(MOLVEK_TEST_OPTIMIZE "")
endif()

# Precompiled headers: JSON, Asio and GoogleTest are parsed once a build instead of once a source,
# which takes about a fifth off a cold build. Every target reuses one of two headers, so their
# flags must match the targets' (GCC's -Winvalid-pch, an error under -Werror, says when not).
option(MOLVEK_PCH "Precompile the third-party headers most sources include" ON)
if(MOLVEK_PCH)
  add_library(molvek_pch_library OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
  target_link_libraries(molvek_pch_library PRIVATE molvek_options nlohmann_json::nlohmann_json Boost::headers)
  target_precompile_headers(molvek_pch_library PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/library_headers.hpp)
  if(MOLVEK_BUILD_TESTS)
    add_library(molvek_pch_test OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/empty.cpp)
    target_link_libraries(molvek_pch_test PRIVATE molvek_options nlohmann_json::nlohmann_json Boost::headers GTest::gtest GTest::gmock)
    target_compile_options(molvek_pch_test PRIVATE ${MOLVEK_TEST_OPTIMIZE})
    target_precompile_headers(molvek_pch_test PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/test_headers.hpp)
  endif()
endif()

# molvek_use_pch(TARGET library|test): the target's sources start from that precompiled header.
function(molvek_use_pch target kind)
  if(MOLVEK_PCH)
    target_precompile_headers(${target} REUSE_FROM molvek_pch_${kind})
  endif()
endfunction()

# Unity builds of the modules and the application: a target's sources are compiled in batches of
# MOLVEK_UNITY_BATCH as one translation unit each, so that the JSON, Asio and standard templates
# that neighbouring sources instantiate alike are compiled once a batch, about half a cold build's
# module time. A source whose own names clash with a neighbour's, or whose classes hold types of
# its anonymous namespace, is marked SKIP_UNITY_BUILD_INCLUSION beside its target. In a unity unit
# GCC takes every source but the unit's own file for a header, and so warns of each coroutine
# frame that holds a type of a source's anonymous namespace (-Wsubobject-linkage): a header's
# warning that says nothing of one translation unit.
option(MOLVEK_UNITY "Compile each module's and the application's sources in unity batches" ON)
set(MOLVEK_UNITY_BATCH 8 CACHE STRING "Module sources per unity translation unit")

# molvek_unity(TARGET): the target compiles in unity batches when MOLVEK_UNITY is on.
function(molvek_unity target)
  if(MOLVEK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MOLVEK_UNITY_BATCH})
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# molvek_module(NAME SOURCES a.cpp b.cpp DEPS other_module LIBS CURL::libcurl)
# makes the static library molvek_NAME; DEPS name other core modules without the prefix.
function(molvek_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_library(molvek_${name} STATIC ${M_SOURCES})
  target_link_libraries(molvek_${name} PUBLIC molvek_options ${M_LIBS})
  molvek_use_pch(molvek_${name} library)
  molvek_unity(molvek_${name})
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(molvek_${name} PUBLIC molvek_${dep})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY MOLVEK_MODULES molvek_${name})
endfunction()

# Unity builds of the test binaries: a binary's test sources are compiled in batches of
# MOLVEK_TEST_UNITY_BATCH as one translation unit each, so that the templates every test file
# instantiates alike (GoogleTest's assertions, JSON, Asio) are compiled once a batch instead of
# once a file. A file that cannot share a unit (its own names clash with another's) is marked
# SKIP_UNITY_BUILD_INCLUSION beside its target.
option(MOLVEK_TEST_UNITY "Compile each test binary's sources in unity batches" ON)
set(MOLVEK_TEST_UNITY_BATCH 6 CACHE STRING "Test sources per unity translation unit")

# molvek_test(NAME SOURCES x_test.cpp DEPS module LIBS ... [ENV "K=V" ...])
# one GoogleTest binary, run by ctest as one test.
function(molvek_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE molvek_options GTest::gtest_main GTest::gmock ${T_LIBS})
  target_compile_options(${name} PRIVATE ${MOLVEK_TEST_OPTIMIZE})
  molvek_use_pch(${name} test)
  list(LENGTH T_SOURCES count)
  if(MOLVEK_TEST_UNITY AND count GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${MOLVEK_TEST_UNITY_BATCH})
  endif()
  foreach(dep IN LISTS T_DEPS)
    target_link_libraries(${name} PRIVATE molvek_${dep})
  endforeach()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "MOLVEK_SOURCE_DIR=${PROJECT_SOURCE_DIR};${T_ENV}")
endfunction()

# molvek_bench(NAME SOURCES b.cpp DEPS module LIBS ...): compiled on every build, run by `make bench`.
function(molvek_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;DEPS;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE molvek_options benchmark::benchmark ${B_LIBS})
  molvek_use_pch(${name} library)
  foreach(dep IN LISTS B_DEPS)
    target_link_libraries(${name} PRIVATE molvek_${dep})
  endforeach()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, so each module owns its own build file.
function(molvek_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
