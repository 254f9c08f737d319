# The header-only Debian packages (CLI11, nlohmann-json) for a cross build. Their package configs belong to
# the build machine and would put -isystem /usr/include, glibc's headers, into a mingw build: here each
# package's header folder is reached through a folder of the build tree's own, behind a package config of
# the same name, so that find_package() finds them as it does natively.
set(nf_cross_include ${CMAKE_BINARY_DIR}/cross/include)
set(nf_cross_packages ${CMAKE_BINARY_DIR}/cross/packages)
file(MAKE_DIRECTORY ${nf_cross_include} ${nf_cross_packages})

include(CMakePackageConfigHelpers)

# nf_cross_header_package(PACKAGE TARGET FOLDER VERSION): TARGET over /usr/include/FOLDER.
function(nf_cross_header_package package target folder version)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: install the Debian package of ${package} "
                        "(scripts/install-deps.sh)")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${nf_cross_include}/${folder} SYMBOLIC)
  file(WRITE ${nf_cross_packages}/${package}/${package}Config.cmake
    "if(NOT TARGET ${target})\n"
    "  add_library(${target} INTERFACE IMPORTED)\n"
    "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${nf_cross_include}\")\n"
    "endif()\n")
  write_basic_package_version_file(${nf_cross_packages}/${package}/${package}ConfigVersion.cmake
    VERSION ${version} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  set(${package}_DIR ${nf_cross_packages}/${package} CACHE PATH "${package} for the cross build" FORCE)
endfunction()

nf_cross_header_package(CLI11 CLI11::CLI11 CLI 2.3)
nf_cross_header_package(nlohmann_json nlohmann_json::nlohmann_json nlohmann 3.11)
