# Installs the build at BUILD_DIR into PREFIX (fresh) and copies the consumer programs PROGRAMS into its bin
# folder, beside the installed DLLs, so that the consumer tests load the installed component.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} RESULT_VARIABLE result
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed (${result})\n${out}\n${err}")
endif()
foreach(file bin/nativeflasher.dll bin/openblt.dll bin/nativeflasher_host.dll bin/nativeflasher_c.dll
             bin/nativeflash.exe lib/libnativeflasher.dll.a include/nativeflasher/flasher/NativeFlasherEntry.h)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${PREFIX}/${file}")
  endif()
endforeach()
foreach(program IN LISTS PROGRAMS)
  file(COPY ${program} DESTINATION ${PREFIX}/bin)
endforeach()
