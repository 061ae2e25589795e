# Shared build settings and helpers for every component.

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

if(FV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Add every existing sub-folder of a component that has a CMakeLists.txt, in
# the order given.
function(fv_add_existing_subdirectories)
  foreach(sub IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endfunction()

# fv_add_gtest(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>])
#
# A GoogleTest program linked with the project's test main, which gives every
# test process a fresh FV_ROOT. Each test case runs as its own CTest test, so
# tests never share a registry, folders or named objects and run in parallel.
function(fv_add_gtest name)
  if(NOT FV_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "fv_add_gtest(${name}): LABEL is required")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE fvpal_testing GTest::gtest GTest::gmock ${T_LIBS})
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# fv_deliverable(<target>)
#
# For the package's shared libraries and programs: the static foundation
# libraries linked into them stay private to each one (their symbols are not
# exported), so every deliverable keeps its own module-wide state (module
# instance, log interface, feature registry) as on Windows, where each DLL has
# its own copy of what it links statically.
function(fv_deliverable target)
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "SHARED_LIBRARY" OR kind STREQUAL "MODULE_LIBRARY")
    target_link_options(${target} PRIVATE "LINKER:--exclude-libs,ALL" "LINKER:-Bsymbolic")
  endif()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/FvResources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/FvFuzz.cmake)
