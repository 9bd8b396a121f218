# launcher_deps(<names...>): the targets for a DEPS list. A plain name is one of our modules
# (launcher::<name>); a name with "::" is any other imported or aliased target. Either way it must be a
# target by the end of the configure: CMake stops with an error naming it otherwise, never linking a
# bare -l<name>.
function(launcher_deps out)
  set(targets "")
  foreach(dep IN LISTS ARGN)
    if(dep MATCHES "::")
      list(APPEND targets ${dep})
    else()
      list(APPEND targets launcher::${dep})
    endif()
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# launcher_module(NAME <name> SOURCES <files...> [DEPS <modules or targets...>] [PUBLIC_LIBS <targets...>])
# One static library per module, named launcher_<name> with the alias launcher::<name>.
# DEPS names other modules (without prefix) or full targets (see launcher_deps); everything in src/ is
# included as "core/...", "net/...".
function(launcher_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PUBLIC_LIBS" ${ARGN})
  add_library(launcher_${M_NAME} STATIC ${M_SOURCES})
  add_library(launcher::${M_NAME} ALIAS launcher_${M_NAME})
  target_include_directories(launcher_${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  launcher_warnings(launcher_${M_NAME})
  launcher_deps(deps ${M_DEPS})
  target_link_libraries(launcher_${M_NAME} PUBLIC ${deps} ${M_PUBLIC_LIBS})
endfunction()

# Warnings as errors in our own code only. g++ 12 at -O3 (the release build) reports std::string's
# own operator+ (`" " + std::string&&`) as overlapping memcpy arguments under -Wrestrict, a false
# positive inside libstdc++ fixed in g++ 13; there the warning stays off.
function(launcher_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# launcher_test(NAME <name> SOURCES <files...> DEPS <modules...> [SERIAL] [TIMEOUT <seconds>])
# A GoogleTest executable whose cases are registered one by one with CTest. SERIAL cases run alone,
# for tests of the real window, whose software rendering competes badly with a loaded machine.
# TIMEOUT (default 120 s) bounds each case.
function(launcher_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Listing the cases of a cross-built test starts wine, whose first start makes its prefix.
  set(discovery 60)
  if(CMAKE_CROSSCOMPILING)
    set(discovery 300)
  endif()
  add_executable(test_${T_NAME} ${T_SOURCES})
  launcher_warnings(test_${T_NAME})
  launcher_deps(deps ${T_DEPS})
  target_link_libraries(test_${T_NAME} PRIVATE ${deps} GTest::gtest GTest::gmock GTest::gtest_main)
  if(T_SERIAL)
    gtest_discover_tests(test_${T_NAME} DISCOVERY_TIMEOUT ${discovery} PROPERTIES TIMEOUT ${T_TIMEOUT} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(test_${T_NAME} DISCOVERY_TIMEOUT ${discovery} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# launcher_next_version(<var>): LAUNCHER_VERSION with its patch number raised by one ("1.0.3" gives
# "1.0.4"), for tests that update a launcher to a newer build of itself.
function(launcher_next_version var)
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)\\.([0-9]+).*$" "\\3" patch "${LAUNCHER_VERSION}")
  math(EXPR next_patch "${patch} + 1")
  string(REGEX REPLACE "^([0-9]+)\\.([0-9]+)\\.[0-9]+.*$" "\\1.\\2.${next_patch}" next "${LAUNCHER_VERSION}")
  set(${var} "${next}" PARENT_SCOPE)
endfunction()
