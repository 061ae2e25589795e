# Fuzz targets.
#
# fv_add_fuzz_target(<name> SOURCES <files...> CORPUS <folder>
#                    [LIBS <targets...>] [DICT <file>])
#
# <files...> define LLVMFuzzerTestOneInput (and may define
# LLVMFuzzerInitialize). <folder> holds the target's seed corpus, relative to
# the calling CMakeLists.txt; it is committed with the target.
#
# With FV_FUZZ (a clang build), the target becomes a libFuzzer program
# bin/<name> and is listed in fuzz-targets.txt of the build folder, which
# scripts/fuzz.sh reads to run every target. In the normal build, the same
# sources are linked with a plain main that replays every file of the seed
# corpus once, as the CTest test fuzz.<name>.corpus, so the corpus (and every
# input a fuzzing run once found) keeps being checked by the tests.

set(FV_FUZZ_MANIFEST ${PROJECT_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${FV_FUZZ_MANIFEST} "")

if(FV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FV_FUZZ needs clang with libFuzzer (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
  endif()
  # Every library is built with coverage for the fuzzer and with the
  # sanitizers, so a fault anywhere below an entry is found where it happens.
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link
                      -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

add_library(fvfuzz_support STATIC ${CMAKE_CURRENT_LIST_DIR}/../fuzz/support/fuzz_support.cpp)
target_include_directories(fvfuzz_support PUBLIC ${PROJECT_SOURCE_DIR})
if(NOT FV_FUZZ)
  add_library(fvfuzz_replay STATIC ${CMAKE_CURRENT_LIST_DIR}/../fuzz/support/replay_main.cpp)
  target_link_libraries(fvfuzz_replay PUBLIC fvfuzz_support)
endif()

function(fv_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;DICT" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SOURCES OR NOT F_CORPUS)
    message(FATAL_ERROR "fv_add_fuzz_target(${name}): SOURCES and CORPUS are required")
  endif()
  get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  set(dict "")
  if(F_DICT)
    get_filename_component(dict ${F_DICT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(FV_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE fvfuzz_support ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    file(APPEND ${FV_FUZZ_MANIFEST} "${name}\t${corpus}\t${dict}\n")
  elseif(FV_BUILD_TESTS)
    add_executable(${name}_replay ${F_SOURCES})
    target_link_libraries(${name}_replay PRIVATE fvfuzz_replay ${F_LIBS})
    add_test(NAME fuzz.${name}.corpus COMMAND ${name}_replay ${corpus})
    set_tests_properties(fuzz.${name}.corpus PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
endfunction()
