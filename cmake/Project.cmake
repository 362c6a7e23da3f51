# What every build of the product needs, whether the plug-in project at the root or the clang build
# under libFuzzer in tests/fuzz: the compiler cache, a quick linker, Debian's framework and its system
# codecs, and the lists of the product's own sources.

find_program (CCACHE_PROGRAM ccache)
if (CCACHE_PROGRAM)
    set (CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set (CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

# Every test binary links the whole framework; mold links them in a fraction of the time ld takes.
find_program (MOLD_PROGRAM mold)
if (MOLD_PROGRAM)
    add_link_options ("-fuse-ld=mold")
endif()

find_package (JUCE CONFIG REQUIRED)
find_package (PkgConfig REQUIRED)
# Debian's framework decodes FLAC with the system library instead of a bundled copy.
pkg_check_modules (FLAC REQUIRED IMPORTED_TARGET flac)

set (ZI_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

# Plain C++ with no framework: the signal path, the learn analysis and the stored-state reader.
set (ZI_CORE_SOURCES
    "${ZI_ROOT}/Source/Engine.cpp"
    "${ZI_ROOT}/Source/Learn.cpp"
    "${ZI_ROOT}/Source/StateReader.cpp")

# The processor, its window and the maker's library, on the framework.
set (ZI_PRODUCT_SOURCES
    "${ZI_ROOT}/Source/Processor.cpp"
    "${ZI_ROOT}/Source/State.cpp"
    "${ZI_ROOT}/Source/Window.cpp"
    "${ZI_ROOT}/qv/GainReductionInfo.cpp"
    "${ZI_ROOT}/qv/Look.cpp"
    "${ZI_ROOT}/qv/Editor.cpp"
    "${ZI_ROOT}/qv/NeonBackdrop.cpp")

# What the plug-in formats add: the entry point and the scaled window shell.
set (ZI_ENTRY_SOURCES
    "${ZI_ROOT}/Source/Entry.cpp"
    "${ZI_ROOT}/qv/ScaledEditor.cpp")

# The VST3 interfaces and the PreSonus extensions, as the framework ships them.
set (ZI_VST3_SDK "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK")
set (ZI_VST3_SDK_INCLUDES "${ZI_VST3_SDK};${JUCE_MODULES_DIR}/juce_audio_processors/format_types")

# Settings the product's sources are compiled with in every build of it.
set (ZI_DEFINITIONS
    JUCER_ENABLE_GPL_MODE=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_OGGVORBIS=0
    JUCE_MODAL_LOOPS_PERMITTED=1)

# The engine never reads floating-point exception flags or errno; saying so lets the compiler evaluate
# both sides of a select and take a square root as one instruction, which is what turns its log/exp,
# knee and colour loops into vector code. Results are unchanged. Multiplies and adds are never fused,
# so the engine gives the same bits whichever instruction set a pass runs on.
function (zi_engine_options target)
    set_source_files_properties ("${ZI_ROOT}/Source/Engine.cpp" TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU,Clang>:-fno-trapping-math;-fno-math-errno;-ffp-contract=off>")
endfunction()
