# Installs the build at BUILD_DIR into WORK_DIR/prefix and checks the installed tree: every header under the
# project's include folder and nothing bare beside it, the shared libraries' SONAMEs (the component and the C
# interface versioned, the flash library by its plain name), the pkg-config files. Then builds consumers
# against it: the embedding example (find_package; it links the component, logs through AppLogger and
# flashes), consumers of every part through the project's include folder and through the plain include forms
# (find_package), and the component and the C interface once more through pkg-config alone; runs them and the
# installed nativeflash.
function(run)
  cmake_parse_arguments(RUN "" "EXPECT;OUTPUT" "COMMAND" ${ARGN})
  execute_process(COMMAND ${RUN_COMMAND} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
    TIMEOUT 60)
  if(NOT "${result}" STREQUAL "${RUN_EXPECT}")
    message(FATAL_ERROR "${RUN_COMMAND}\nexited ${result}, expected ${RUN_EXPECT}\n${out}\n${err}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${out}${err}" PARENT_SCOPE)
  endif()
endfunction()

function(expect_in text what)
  string(FIND "${text}" "${what}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "expected \"${what}\" in:\n${text}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})

run(EXPECT 0 COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# CMAKE_INSTALL_BINDIR, _LIBDIR and _INCLUDEDIR come from the build (tests/package/CMakeLists.txt): the folders
# that its install rules used, whatever its prefix made of them.
set(include ${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher)
foreach(file
    ${CMAKE_INSTALL_BINDIR}/nativeflash
    ${CMAKE_INSTALL_BINDIR}/ecusim
    ${include}/host/INativeFlashHandler.h
    ${include}/host/AppLogger.h
    ${include}/host/nf_host_export.h
    ${include}/flasher/NativeFlasher.h
    ${include}/flasher/AnsiString.h
    ${include}/flasher/nativeflasher_export.h
    ${include}/flashjob/FlashJob.h
    ${include}/openblt/openblt.h
    ${include}/openblt/openblt_ext.h
    ${include}/openblt/openblt_export.h
    ${include}/capi/nativeflasher_c.h
    ${include}/capi/nativeflasher_c_export.h
    ${CMAKE_INSTALL_LIBDIR}/cmake/NativeFlasher/NativeFlasherConfig.cmake
    ${CMAKE_INSTALL_LIBDIR}/cmake/NativeFlasher/NativeFlasherConfigVersion.cmake
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig/nativeflasher.pc
    ${CMAKE_INSTALL_LIBDIR}/pkgconfig/nativeflasher_c.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${prefix}/${file}")
  endif()
endforeach()
# Nothing of ours lies bare in the include folder, where another build of the flash library's interface puts
# its openblt.h.
file(GLOB bare RELATIVE ${prefix}/${CMAKE_INSTALL_INCLUDEDIR} ${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/*)
if(NOT bare STREQUAL "nativeflasher")
  message(FATAL_ERROR "${prefix}/${CMAKE_INSTALL_INCLUDEDIR} holds more than nativeflasher/: ${bare}")
endif()

# A shared library's dynamic section: its SONAME and what it needs.
function(expect_dynamic library)
  cmake_parse_arguments(DYN "" "SONAME" "NEEDS" ${ARGN})
  set(path ${prefix}/${CMAKE_INSTALL_LIBDIR}/${library})
  if(NOT EXISTS ${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
  run(EXPECT 0 OUTPUT dynamic COMMAND readelf -d ${path})
  if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[${DYN_SONAME}\\]")
    message(FATAL_ERROR "${path}: SONAME is not ${DYN_SONAME}\n${dynamic}")
  endif()
  foreach(needed IN LISTS DYN_NEEDS)
    if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[${needed}\\]")
      message(FATAL_ERROR "${path} does not need ${needed}\n${dynamic}")
    endif()
  endforeach()
endfunction()
# The C interface carries its interface version (NF_VERSION of its installed header); the link name leads to it.
file(STRINGS ${prefix}/${CMAKE_INSTALL_INCLUDEDIR}/nativeflasher/capi/nativeflasher_c.h nf_c_version
     REGEX "^#define NF_VERSION [0-9]+")
string(REGEX REPLACE "^#define NF_VERSION ([0-9]+).*" "\\1" nf_c_version "${nf_c_version}")
expect_dynamic(libnativeflasher_c.so SONAME "libnativeflasher_c\\.so\\.${nf_c_version}")
if(SHARED)
  # The component carries its own, and takes the flash library (and the logger) by their plain names, so that
  # another build of the library's interface can stand in at load time.
  expect_dynamic(libnativeflasher.so SONAME "libnativeflasher\\.so\\.1"
    NEEDS "libopenblt\\.so" "libnativeflasher_host\\.so")
  expect_dynamic(libopenblt.so SONAME "libopenblt\\.so")
  expect_dynamic(libnativeflasher_host.so SONAME "libnativeflasher_host\\.so")
  file(GLOB versioned ${prefix}/${CMAKE_INSTALL_LIBDIR}/libopenblt.so.*)
  if(versioned)
    message(FATAL_ERROR "the flash library is installed under a versioned name: ${versioned}")
  endif()
endif()

set(consumer ${WORK_DIR}/build)
run(EXPECT 0 COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples/embed -B ${consumer} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS})
run(EXPECT 0 COMMAND ${CMAKE_COMMAND} --build ${consumer})

set(firmware ${SOURCE_DIR}/examples/firmware/demo.srec)
run(EXPECT 2 OUTPUT usage COMMAND ${consumer}/embed-example)
expect_in("${usage}" "usage:")
# No ECU there: the component logs its failed start and the example exits 1.
run(EXPECT 1 OUTPUT noEcu COMMAND ${consumer}/embed-example ${WORK_DIR}/no-such-tty ${firmware})
expect_in("${noEcu}" "BltSessionStart() failed.")

# The example against the installed ecusim: ecusim prints its port on its first line and exits once the
# session has ended with PROGRAM_RESET.
set(bindir ${prefix}/${CMAKE_INSTALL_BINDIR})
execute_process(
  COMMAND ${bindir}/ecusim
  COMMAND sh -c "read -r port && exec \"$1\" \"$port\" \"$2\"" sh ${consumer}/embed-example ${firmware}
  RESULTS_VARIABLE results OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 30)
if(NOT "${results}" STREQUAL "0;0")
  message(FATAL_ERROR "ecusim | embed-example: exit statuses ${results}\n${out}\n${err}")
endif()
expect_in("${out}" "progress 100%")
expect_in("${out}" "Programming complete.")
expect_in("${out}" "verified")
# The host's sink hears the component's own entries: one AppLogger for the program and the component's library.
expect_in("${out}" "INFO [FlashFirmware] NativeFlasher.cpp: Programming phase complete. Firmware successfully written.")

# The installed tool runs on its own: the whole job on its simulated ECU.
run(EXPECT 0 OUTPUT flashed COMMAND ${prefix}/${CMAKE_INSTALL_BINDIR}/nativeflash --simulate --sim-baud 0 ${firmware})
expect_in("${flashed}" "verified:")

# Consumers of every part, through the project's include folder and through the plain include forms.
set(parts ${WORK_DIR}/parts)
run(EXPECT 0 COMMAND ${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/consumer -B ${parts} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER}
  -DCMAKE_CXX_FLAGS=${CXX_FLAGS} -DCMAKE_C_FLAGS=${CXX_FLAGS} -DCMAKE_EXE_LINKER_FLAGS=${CXX_FLAGS}
  -DNF_SANITIZED=${SANITIZED})
run(EXPECT 0 COMMAND ${CMAKE_COMMAND} --build ${parts})
foreach(form folder plain)
  run(EXPECT 0 OUTPUT said COMMAND ${parts}/component_${form})
  expect_in("${said}" "component consumer: converted, closed")
  run(EXPECT 0 OUTPUT said COMMAND ${parts}/library_${form})
  expect_in("${said}" "library consumer: extensions and flash job as their headers say")
  run(EXPECT 0 OUTPUT said COMMAND ${parts}/c_${form})
  expect_in("${said}" "C consumer: interface version ${nf_c_version}")
endforeach()

# The component and the C interface through pkg-config alone: its Cflags and Libs, both include forms.
set(pkgconfig ${WORK_DIR}/pkgconfig)
file(MAKE_DIRECTORY ${pkgconfig})
set(libdir ${prefix}/${CMAKE_INSTALL_LIBDIR})
function(pkg_config_flags package out)
  run(EXPECT 0 OUTPUT flags COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
    pkg-config --cflags --libs ${package})
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()
separate_arguments(sanitizer UNIX_COMMAND "${CXX_FLAGS}")
pkg_config_flags(nativeflasher componentFlags)
pkg_config_flags(nativeflasher_c cFlags)
foreach(form folder plain)
  set(define "")
  if(form STREQUAL "folder")
    set(define -DNF_PROJECT_FOLDER_FORMS)
  endif()
  run(EXPECT 0 COMMAND ${CXX_COMPILER} -std=c++20 ${sanitizer} ${define}
    ${CMAKE_CURRENT_LIST_DIR}/consumer/ComponentConsumer.cpp ${componentFlags} -Wl,-rpath,${libdir}
    -o ${pkgconfig}/component_${form})
  run(EXPECT 0 OUTPUT said COMMAND ${pkgconfig}/component_${form})
  expect_in("${said}" "component consumer: converted, closed")
  # An instrumented library takes the sanitizers' C++ runtime, which only a C++ link brings.
  set(linker ${C_COMPILER})
  if(SANITIZED)
    set(linker ${CXX_COMPILER})
  endif()
  run(EXPECT 0 COMMAND ${C_COMPILER} -std=c11 -pedantic ${sanitizer} ${define} ${cFlags}
    -c ${CMAKE_CURRENT_LIST_DIR}/consumer/CConsumer.c -o ${pkgconfig}/c_${form}.o)
  run(EXPECT 0 COMMAND ${linker} ${sanitizer} ${pkgconfig}/c_${form}.o ${cFlags} -Wl,-rpath,${libdir}
    -o ${pkgconfig}/c_${form})
  run(EXPECT 0 OUTPUT said COMMAND ${pkgconfig}/c_${form})
  expect_in("${said}" "C consumer: interface version ${nf_c_version}")
endforeach()
