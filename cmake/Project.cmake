# What every build of the product needs, whether the plug-in project at the root or the builds under
# sanitizers in tests/: the compiler cache, Debian's framework and its system codecs, and the list of
# the product's own sources.

find_program (CCACHE_PROGRAM ccache)
if (CCACHE_PROGRAM)
    set (CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set (CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

find_package (JUCE CONFIG REQUIRED)
find_package (PkgConfig REQUIRED)
# Debian's framework decodes FLAC with the system library instead of a bundled copy.
pkg_check_modules (FLAC REQUIRED IMPORTED_TARGET flac)

set (ZI_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
set (ZI_PRODUCT_SOURCES
    "${ZI_ROOT}/Source/Engine.cpp"
    "${ZI_ROOT}/Source/Processor.cpp"
    "${ZI_ROOT}/Source/StateReader.cpp"
    "${ZI_ROOT}/Source/Entry.cpp"
    "${ZI_ROOT}/qv/GainReductionInfo.cpp"
    "${ZI_ROOT}/qv/Look.cpp"
    "${ZI_ROOT}/qv/Editor.cpp"
    "${ZI_ROOT}/qv/NeonBackdrop.cpp"
    "${ZI_ROOT}/qv/ScaledEditor.cpp")
