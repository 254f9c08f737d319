# Makes a fresh venv with PYTHON at VENV, installs WHEEL into it with pip --no-index, and fails unless the venv's
# interpreter imports nativeflasher from the venv with __version__ VERSION. The import alone runs with
# RUN_ENVIRONMENT (a sanitizer build's preloaded runtime, which the instrumented library needs).
cmake_minimum_required(VERSION 3.25)
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed (${result}):\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${VENV})
run(${PYTHON} -m venv ${VENV})
run(${VENV}/bin/python -m pip install --no-index --no-deps --disable-pip-version-check ${WHEEL})
# Run from the venv's folder, with no variable pointing elsewhere: only the installed package can answer.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=PYTHONPATH --unset=NATIVEFLASHER_C_LIBRARY ${RUN_ENVIRONMENT}
          ${VENV}/bin/python -c "import nativeflasher, sys; print(nativeflasher.__version__); print(nativeflasher.__file__); print(nativeflasher._native.load().path)"
  WORKING_DIRECTORY ${VENV} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the venv cannot import nativeflasher (${result}):\n${output}${errors}")
endif()
string(REPLACE "\n" ";" lines "${output}")
list(GET lines 0 version)
list(GET lines 1 module)
list(GET lines 2 library)
if(NOT version STREQUAL VERSION)
  message(FATAL_ERROR "nativeflasher.__version__ is ${version}, the project's is ${VERSION}")
endif()
cmake_path(IS_PREFIX VENV "${module}" NORMALIZE in_venv)
cmake_path(IS_PREFIX VENV "${library}" NORMALIZE library_in_venv)
if(NOT in_venv OR NOT library_in_venv)
  message(FATAL_ERROR "nativeflasher came from ${module} with ${library}, not from the venv ${VENV}")
endif()
message(STATUS "nativeflasher ${version} installed into ${VENV}: ${module}, library ${library}")
