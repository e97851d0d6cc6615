# WebAssembly build with Debian's emscripten: the library, its kernel tests
# under Node.js, the JavaScript module and the page (web/). Every file is
# compiled for SIMD128, which current browsers and Node.js run.
# Its optimiser finds Debian's acorn through NODE_PATH.
set(ENV{NODE_PATH} /usr/share/nodejs)
set(PEMBRIX_EMSCRIPTEN_PLATFORM
    /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
    CACHE FILEPATH "The toolchain file that Debian's emscripten ships")
include(${PEMBRIX_EMSCRIPTEN_PLATFORM})

find_program(PEMBRIX_NODE node REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PEMBRIX_NODE})
set(CMAKE_C_FLAGS_INIT -msimd128)
set(CMAKE_CXX_FLAGS_INIT -msimd128)
