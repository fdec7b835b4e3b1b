# Stops the configure step, with one message, when the C++ compiler or its
# standard library lacks a part of C++20 that the sources use. Without this
# check such a compiler fails only once the build runs, with errors deep in
# the sources' headers that do not say the compiler is the problem (clang
# before 15 with GCC's libstdc++, for one, has no std::source_location).
#
# cmake/cxx_features.cpp uses each of those parts; it is compiled once per
# build tree, and the result is kept in the cache.
if(NOT PELM_CXX_FEATURES_FOUND)
  try_compile(pelm_cxx_features_compile ${CMAKE_BINARY_DIR}/pelm_cxx_features
              SOURCES ${CMAKE_CURRENT_LIST_DIR}/cxx_features.cpp
              CXX_STANDARD 20
              CXX_STANDARD_REQUIRED ON
              CXX_EXTENSIONS OFF
              OUTPUT_VARIABLE pelm_cxx_features_output)
  if(NOT pelm_cxx_features_compile)
    # The compiler's first few error lines, without their directories, say
    # what is missing.
    string(REGEX MATCHALL "[^\n]*error:[^\n]*" pelm_errors "${pelm_cxx_features_output}")
    list(SUBLIST pelm_errors 0 4 pelm_errors)
    list(TRANSFORM pelm_errors REPLACE "^[^ ]*/" "")
    list(TRANSFORM pelm_errors PREPEND "    ")
    list(JOIN pelm_errors "\n" pelm_errors)
    if(pelm_errors STREQUAL "")
      set(pelm_errors "    (no error line; the whole output is in CMakeFiles/CMakeConfigureLog.yaml)")
    endif()
    message(FATAL_ERROR
      "${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}) "
      "cannot build pelm: the sources need C++20 with std::source_location, "
      "std::span, <bit>, floating-point <charconv> and constinit, and this "
      "compiler fails on cmake/cxx_features.cpp, which uses them:\n"
      "${pelm_errors}\n"
      "Compilers known to work: g++ 11 or newer, clang++ 15 or newer. "
      "Choose one with the CXX variable, for instance:\n"
      "    CXX=g++ pip install .")
  endif()
  set(PELM_CXX_FEATURES_FOUND TRUE CACHE INTERNAL
      "The C++ compiler builds cmake/cxx_features.cpp")
endif()
