# What every build of the product needs, whether the plug-in project at the root or the clang build
# under libFuzzer in tests/fuzz: its dependencies, the compiler cache and the quick linker where they
# are there, and the lists of the product's own sources.

include ("${CMAKE_CURRENT_LIST_DIR}/Dependencies.cmake")

if (CCACHE_PROGRAM)
    set (CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set (CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

if (MOLD_PROGRAM)
    add_link_options ("-fuse-ld=mold")
endif()

set (ZI_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

# Plain C++ with no framework: the signal path, the learn analysis and the stored-state reader.
set (ZI_CORE_SOURCES
    "${ZI_ROOT}/Source/Engine.cpp"
    "${ZI_ROOT}/Source/Learn.cpp"
    "${ZI_ROOT}/Source/StateReader.cpp")

# The processor, its window and the graph's drawing (which the renderer's --plot draws with too), and
# the maker's library, on the framework.
set (ZI_PRODUCT_SOURCES
    "${ZI_ROOT}/Source/Processor.cpp"
    "${ZI_ROOT}/Source/State.cpp"
    "${ZI_ROOT}/Source/Window.cpp"
    "${ZI_ROOT}/Source/GraphDrawing.cpp"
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

# Settings the product's sources are compiled with in every build of it, the shipped plug-in's included.
#
# JUCE_MODAL_LOOPS_PERMITTED: the plug-in itself never runs a modal loop (the style selector's menu, and
# the Standalone's menu, dialogs and file choosers, all open asynchronously). It is on because the
# framework's modules are compiled once, in the shared code that the formats, the tests and zi-snapshot
# all link, and the tests and zi-snapshot pump the message loop with MessageManager::runDispatchLoopUntil,
# which the framework compiles only with this setting. Off for the plug-in alone would mean the modules
# compiled a second time, for the tests and tools.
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
