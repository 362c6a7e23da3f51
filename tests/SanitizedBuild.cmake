# Shared by the builds under sanitizers (tests/fuzz, tests/tsan): each is a project of its own that
# compiles the product's sources and the framework modules once, instrumented.

set (CMAKE_CXX_STANDARD 17)
include ("${CMAKE_CURRENT_LIST_DIR}/../cmake/Project.cmake")
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)

# An executable made of `sources` and the whole product (processor, engine, qv, logo).
function (zi_sanitized_product target)
    add_executable (${target} ${ARGN} ${ZI_PRODUCT_SOURCES})
    juce_add_binary_data (${target}Resources HEADER_NAME BinaryData.h NAMESPACE BinaryData SOURCES "${ZI_ROOT}/Resources/logo.png")
    target_include_directories (${target} PRIVATE "${ZI_ROOT}"
        "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK" "${JUCE_MODULES_DIR}/juce_audio_processors/format_types")
    target_compile_definitions (${target} PRIVATE
        JUCER_ENABLE_GPL_MODE=1 JUCE_DISPLAY_SPLASH_SCREEN=0 JUCE_WEB_BROWSER=0 JUCE_USE_CURL=0
        JUCE_USE_OGGVORBIS=0 JUCE_STANDALONE_APPLICATION=0 JUCE_MODAL_LOOPS_PERMITTED=1)
    target_link_libraries (${target} PRIVATE ${target}Resources juce::juce_audio_utils PkgConfig::FLAC PNG::PNG JPEG::JPEG)
endfunction()
