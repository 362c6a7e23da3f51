# Every package and program the builds look up, in one place: the plug-in project at the root and the
# clang build under libFuzzer in tests/fuzz both include it (through Project.cmake). scripts/setup.sh
# installs all of them from Debian's packages.

# Build tools: the compiler cache, and a quick linker (every test binary links the whole framework;
# mold links them in a fraction of the time ld takes).
find_program (CCACHE_PROGRAM ccache)
find_program (MOLD_PROGRAM mold)

# Debian's framework and the system libraries it is built against there, which the builds that link its
# modules from outside (the ThreadSanitizer build, the clang build) name themselves: FLAC (decoded with the
# system library instead of a bundled copy), the PNG and JPEG codecs, Freetype, ALSA and zlib.
find_package (JUCE CONFIG REQUIRED)
find_package (PkgConfig REQUIRED)
pkg_check_modules (FLAC REQUIRED IMPORTED_TARGET flac)
find_package (PNG REQUIRED)
find_package (JPEG REQUIRED)
find_package (Freetype REQUIRED)
find_package (ALSA REQUIRED)
find_package (ZLIB REQUIRED)
find_package (Threads REQUIRED)

# The renderer's audio files (MP3 read with libmpg123 itself), tags, and the batch's shares (xxHash, compiled in from its header); and
# libebur128, which its tests read loudness with independently of the renderer's own meter.
pkg_check_modules (SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
pkg_check_modules (MPG123 REQUIRED IMPORTED_TARGET GLOBAL libmpg123)
pkg_check_modules (TAGLIB REQUIRED IMPORTED_TARGET GLOBAL taglib)
pkg_check_modules (EBUR128 REQUIRED IMPORTED_TARGET GLOBAL libebur128)
find_path (XXHASH_INCLUDE_DIR xxhash.h REQUIRED)

# Tests and benchmark, when they are built; clang for the libFuzzer targets and clang-format for the
# formatting check, each skipped with a warning where it is missing.
if (ZI_BUILD_TESTS)
    find_package (GTest REQUIRED)
    find_package (benchmark REQUIRED)
    find_program (CLANG_CXX clang++)
    find_program (CLANG_FORMAT clang-format)
endif()
