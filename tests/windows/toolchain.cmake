# Cross-builds for 64-bit Windows with the win32-thread-model MinGW
# compilers against the UCRT, as R for Windows (4.2 and later) builds,
# and runs what it builds under wine. UCRT_SPECS names the specs file
# that tools/test-windows derives from the compiler's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-win32)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

set(UCRT_FLAGS "-specs=${UCRT_SPECS} -D_UCRT")
set(CMAKE_C_FLAGS_INIT "${UCRT_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${UCRT_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${UCRT_FLAGS} -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${UCRT_FLAGS} -static-libgcc -static-libstdc++")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
