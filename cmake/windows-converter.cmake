# The converter for Windows x86-64 and its tests under wine, when the kernel built for Windows by
# tools/build-windows-kernel.sh is complete in its cache. Without it nothing is built, so the
# native build costs what it did, and one test says that the Windows tests were skipped.
include(ExternalProject)

get_filename_component(_windows_repo ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
# The kernel script knows where its cache is and when it is complete.
execute_process(
  COMMAND bash ${_windows_repo}/tools/build-windows-kernel.sh --check
  OUTPUT_VARIABLE WINDOWS_KERNEL OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE _windows_kernel_missing)

if(_windows_kernel_missing)
  message(STATUS "Windows converter skipped: no complete Windows kernel in ${WINDOWS_KERNEL} "
                 "(tools/build-windows-kernel.sh builds it)")
  add_test(NAME windows.converter_skipped_no_windows_kernel
    COMMAND sh -c "echo \"Windows converter, Windows folder and their wine tests skipped: no complete Windows kernel in $0; tools/build-windows-kernel.sh builds it\"; exit 77"
      ${WINDOWS_KERNEL})
  set_tests_properties(windows.converter_skipped_no_windows_kernel PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

set(WINDOWS_CONVERTER_BINARY_DIR ${CMAKE_BINARY_DIR}/windows-converter)
set(WINDOWS_CONVERTER_EXE ${WINDOWS_CONVERTER_BINARY_DIR}/converter/kestro-convert.exe)
set(WINDOWS_THREAD_HEAP_TEST_EXE ${WINDOWS_CONVERTER_BINARY_DIR}/thread-heap-test.exe)
set(WINDOWS_MATH_BITS_TEST_EXE ${WINDOWS_CONVERTER_BINARY_DIR}/math-bits-test.exe)

ExternalProject_Add(windows-converter
  SOURCE_DIR ${_windows_repo}/cmake/windows-converter
  BINARY_DIR ${WINDOWS_CONVERTER_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${_windows_repo}/cmake/mingw-w64-x86_64-posix.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DKESTRO_WINDOWS_KERNEL=${WINDOWS_KERNEL}
  # The sources are not tracked by the outer build, so the inner one always gets a say.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${WINDOWS_CONVERTER_EXE} ${WINDOWS_THREAD_HEAP_TEST_EXE} ${WINDOWS_MATH_BITS_TEST_EXE})

add_subdirectory(${_windows_repo}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
