# Cross build for 32-bit Windows with the posix thread-model compilers
# (the win32 model's C++ library has no std::mutex, which GoogleTest needs).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KOVRIN_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${KOVRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVRIN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVRIN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KOVRIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Compiled and linked only: this machine cannot execute 32-bit code.
