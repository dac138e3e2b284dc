# Precompiled headers: the standard library, nlohmann/json and GoogleTest
# are parsed once per build instead of once per source file.
# zento_precompiled(<target> test|product) gives a target the PCH of its kind:
# one serves all test code, one the product's libraries.
#
# A PCH is only used with the flags and macros it was made with, so each is
# made by a target of its own (zento_pch_<kind>) that carries what its users
# carry (the project's options, -pthread, GoogleTest's macros) and nothing
# more. A macro that a user adds (ZENTO_BINARY, BOOST_ALL_NO_LIB) is fine as
# long as the headers below never look at it; Boost stays out for that
# reason. CMake adds -Winvalid-pch, so with -Werror a PCH that cannot be used
# stops the build instead of slowing it down unseen.
#
# GCC 12 no longer keeps quiet about libstdc++'s own false positives once
# its headers come from a PCH: std::string copies inlined into our code then
# "overflow" (-Warray-bounds, -Wstringop-overflow, -Wstringop-overread; the
# same code compiles silently without one). The product keeps every warning,
# so under GCC it builds without a PCH; test code takes the PCH and drops
# those three warnings (the sanitizer build checks such overruns at run
# time). Clang has no such trouble and uses both.
#
# -DZENTO_PCH=OFF (with -DZENTO_UNITY=OFF) builds without any, e.g. to
# check that every file includes what it uses.
option(ZENTO_PCH "Precompile the standard, JSON and test headers" ON)

set(ZENTO_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <span>
  <sstream> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <nlohmann/json.hpp>)

# zento_pch_maker(<kind> [LIBS <libraries>] [HEADERS <more headers>]): the
# target zento_pch_<kind> that makes the PCH of that kind; the caller gives it
# the compile options its users have beyond the project's own.
function(zento_pch_maker kind)
  cmake_parse_arguments(M "" "" "LIBS;HEADERS" ${ARGN})
  if(NOT ZENTO_PCH)
    return()
  endif()
  if(kind STREQUAL "product" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/precompiled/empty.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "")
  endif()
  add_library(zento_pch_${kind} OBJECT ${source})
  target_link_libraries(zento_pch_${kind} PRIVATE nlohmann_json::nlohmann_json Threads::Threads
                                                  ${M_LIBS})
  target_precompile_headers(zento_pch_${kind} PRIVATE ${ZENTO_PCH_HEADERS} ${M_HEADERS})
  zento_pch_quiet(zento_pch_${kind})
endfunction()

# The warnings that GCC 12 turns on libstdc++ itself under a PCH.
function(zento_pch_quiet target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                             -Wno-stringop-overread)
  endif()
endfunction()

function(zento_precompiled target kind)
  if(TARGET zento_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM zento_pch_${kind})
    zento_pch_quiet(${target})
  endif()
endfunction()

zento_pch_maker(product)
