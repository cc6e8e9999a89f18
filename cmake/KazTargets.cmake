# Warnings are errors for the project's own code only.
function(kaz_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror
        -Wno-error=deprecated-declarations
        # The entry point catches the engine exception by value, as the engine defines.
        -Wno-catch-value)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC 12's flow-based diagnostics report false positives in optimised builds (inlined
        # std::vector growth, SIMD intrinsics); they stay visible as warnings.
        target_compile_options(${target} PRIVATE -Wno-error=stringop-overflow
            -Wno-error=stringop-overread -Wno-error=array-bounds -Wno-error=maybe-uninitialized
            -Wno-error=restrict)
    endif()
endfunction()

# kaz_library(name folder DEPS ... [EXCLUDE files...] [EXCLUDE_REGEX regex])
# A static library from every .cpp of `folder` (not its subfolders). A folder with no sources
# yet gives an interface library, so dependents can name it before it has code.
function(kaz_library name folder)
    cmake_parse_arguments(ARG "" "EXCLUDE_REGEX" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    foreach(ex ${ARG_EXCLUDE})
        list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${ex})
    endforeach()
    if(ARG_EXCLUDE_REGEX)
        list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE_REGEX}")
    endif()
    if(sources)
        add_library(${name} STATIC ${sources})
        target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
        kaz_warnings(${name})
    else()
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    endif()
endfunction()
