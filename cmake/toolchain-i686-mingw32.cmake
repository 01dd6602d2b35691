# Cross toolchain: 32-bit Windows programs with Debian's i686 mingw-w64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(MLX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${MLX_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${MLX_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER  ${MLX_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${MLX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Reproducible, self-contained executables: no link timestamp, static runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
