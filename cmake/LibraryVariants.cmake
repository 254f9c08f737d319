# nf_add_library_variants(NAME SOURCES ... OUTPUT_NAME OUT EXPORT_MACRO MACRO EXPORT_HEADER FILE
#                         STATIC_DEFINE DEFINE)
# Two libraries from one set of sources:
# - NAME: shared with NF_SHARED (libOUT.so, OUT.dll), static without it. Only what its headers mark with MACRO
#   is exported (hidden visibility elsewhere; dllexport on Windows); FILE, made here by CMake's
#   GenerateExportHeader, defines MACRO.
# - NAME_static: always static, its sources compiled with DEFINE (MACRO empty), which its users get too.
# FILE goes to the build tree's include/ folder (both variants see it); cmake/Install.cmake installs it beside
# the headers that include it.
include(GenerateExportHeader)

set(NF_EXPORT_INCLUDE_DIR ${CMAKE_BINARY_DIR}/include)

# A shared library of ours exports what its headers mark and nothing of the static libraries it links in.
function(nf_shared_library_link_options name)
  if(NOT WIN32)
    target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
    if(NOT NF_SANITIZE)
      # An instrumented shared library takes the sanitizer runtime from the program that loads it.
      target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
  endif()
endfunction()

function(nf_add_library_variants name)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;EXPORT_MACRO;EXPORT_HEADER;STATIC_DEFINE" "SOURCES" ${ARGN})
  if(NF_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES
      OUTPUT_NAME ${ARG_OUTPUT_NAME}
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON)
    nf_shared_library_link_options(${name})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    target_compile_definitions(${name} PUBLIC ${ARG_STATIC_DEFINE})
  endif()
  generate_export_header(${name}
    EXPORT_MACRO_NAME ${ARG_EXPORT_MACRO}
    EXPORT_FILE_NAME ${NF_EXPORT_INCLUDE_DIR}/${ARG_EXPORT_HEADER}
    STATIC_DEFINE ${ARG_STATIC_DEFINE})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${NF_EXPORT_INCLUDE_DIR}>)

  add_library(${name}_static STATIC ${ARG_SOURCES})
  target_compile_definitions(${name}_static PUBLIC ${ARG_STATIC_DEFINE})
  target_include_directories(${name}_static PUBLIC $<BUILD_INTERFACE:${NF_EXPORT_INCLUDE_DIR}>)
endfunction()
