find_package(PkgConfig REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SDL2_MIXER REQUIRED IMPORTED_TARGET SDL2_mixer)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.4)
# The bundled demo's music is encoded, and read back by its tests, with libvorbis.
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbisenc vorbisfile vorbis ogg)
# Image decoding, resampling and writing (textures, tools) and 3D model import (converter).
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET assimp)
# Captured frames are written as PNG, compressed with libdeflate (see app/PngEncoder.h).
pkg_check_modules(DEFLATE REQUIRED IMPORTED_TARGET libdeflate)
find_package(Threads REQUIRED)

# glslang (HLSL front end to SPIR-V) and SPIRV-Cross (SPIR-V to GLSL with reflection).
find_package(glslang CONFIG REQUIRED)
find_library(SPIRV_CROSS_GLSL spirv-cross-glsl REQUIRED)
find_library(SPIRV_CROSS_CORE spirv-cross-core REQUIRED)
set(KAZ_SHADER_COMPILER_LIBS glslang::glslang glslang::SPIRV glslang::glslang-default-resource-limits
    ${SPIRV_CROSS_GLSL} ${SPIRV_CROSS_CORE} Threads::Threads)

if(KAZ_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(KAZ_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
