# Cross build of the tools (qminst.exe) for 32-bit Windows with mingw-w64:
# the compilers of the posix thread model, whose C++ library has std::thread.
# The stub keeps the default compilers of toolchain-mingw-i686.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(QMINST_WINDOWS_TOOLS ON)
