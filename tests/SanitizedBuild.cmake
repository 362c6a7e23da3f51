# Shared by the builds under sanitizers (tests/fuzz, tests/tsan): each is a project of its own that
# compiles the product's sources and the framework modules once, instrumented.

set (CMAKE_CXX_STANDARD 17)
find_program (CCACHE_PROGRAM ccache)
if (CCACHE_PROGRAM)
    set (CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
    set (CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

find_package (JUCE CONFIG REQUIRED)
find_package (PkgConfig REQUIRED)
pkg_check_modules (FLAC REQUIRED IMPORTED_TARGET flac)
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)

set (ZI_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

# An executable made of `sources` and the whole product (processor, engine, qv, logo).
function (zi_sanitized_product target)
    add_executable (${target} ${ARGN}
        "${ZI_ROOT}/Source/Engine.cpp"
        "${ZI_ROOT}/Source/Processor.cpp"
        "${ZI_ROOT}/Source/StateReader.cpp"
        "${ZI_ROOT}/Source/Entry.cpp"
        "${ZI_ROOT}/qv/GainReductionInfo.cpp"
        "${ZI_ROOT}/qv/Look.cpp"
        "${ZI_ROOT}/qv/Editor.cpp"
        "${ZI_ROOT}/qv/NeonBackdrop.cpp"
        "${ZI_ROOT}/qv/ScaledEditor.cpp")
    juce_add_binary_data (${target}Resources HEADER_NAME BinaryData.h NAMESPACE BinaryData SOURCES "${ZI_ROOT}/Resources/logo.png")
    target_include_directories (${target} PRIVATE "${ZI_ROOT}"
        "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK" "${JUCE_MODULES_DIR}/juce_audio_processors/format_types")
    target_compile_definitions (${target} PRIVATE
        JUCER_ENABLE_GPL_MODE=1 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0
        JUCE_USE_OGGVORBIS=0 JUCE_STANDALONE_APPLICATION=0 JUCE_MODAL_LOOPS_PERMITTED=1)
    target_link_libraries (${target} PRIVATE ${target}Resources juce::juce_audio_utils PkgConfig::FLAC PNG::PNG JPEG::JPEG)
endfunction()
