# The Windows launcher: a cross build of its own with the mingw-w64 toolchain, so the
# native build stays as it is, and native tests that check the result and run it under wine.
include(ExternalProject)

get_filename_component(_launcher_repo ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(LAUNCHER_BINARY_DIR ${CMAKE_BINARY_DIR}/launcher)
set(LAUNCHER_EXE ${LAUNCHER_BINARY_DIR}/launcher.exe)
set(LAUNCHER_TEST_PROGRAMS_DIR ${LAUNCHER_BINARY_DIR}/test-programs)

ExternalProject_Add(launcher
  SOURCE_DIR ${_launcher_repo}/launcher
  BINARY_DIR ${LAUNCHER_BINARY_DIR}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${_launcher_repo}/cmake/mingw-w64-x86_64-win32.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DLAUNCHER_TEST_PROGRAMS=ON
  # The sources are not tracked by the outer build, so the inner one always gets a say.
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${LAUNCHER_EXE})

add_subdirectory(${_launcher_repo}/tests/launcher ${CMAKE_BINARY_DIR}/tests/launcher)
