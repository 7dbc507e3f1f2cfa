# Cross build for 32-bit Windows with Debian's i686 mingw-w64 compiler, win32
# thread model: with libgcc and libstdc++ linked statically its programs and
# DLLs import only system DLLs (the posix model would add libwinpthread-1.dll).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(QM_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QM_MINGW_TRIPLET}-gcc-win32)
set(CMAKE_CXX_COMPILER ${QM_MINGW_TRIPLET}-g++-win32)
set(CMAKE_RC_COMPILER ${QM_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${QM_MINGW_TRIPLET}-objdump)

# Libraries and headers come from the cross compiler's own root only.
set(CMAKE_FIND_ROOT_PATH /usr/${QM_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the Windows programs through Wine.
find_program(QM_WINE NAMES wine)
if(QM_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QM_WINE})
endif()
