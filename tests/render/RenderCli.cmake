# Drives zi-render as a user would: good renders in each format and layout, and every kind of bad input
# (clear one-line error, non-zero exit, no output file left behind).

function (run_render expect_ok out_file)
    execute_process (COMMAND "${RENDER}" ${ARGN}
                     RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if (expect_ok)
        if (NOT rc EQUAL 0)
            message (FATAL_ERROR "zi-render ${ARGN} failed (${rc}): ${err}")
        endif()
    else()
        if (rc EQUAL 0)
            message (FATAL_ERROR "zi-render ${ARGN} should have failed")
        endif()
        if (NOT err MATCHES "^zi-render: [^\n]+\n$")
            message (FATAL_ERROR "zi-render ${ARGN}: expected one error line, got '${err}'")
        endif()
        if (out_file AND EXISTS "${out_file}")
            message (FATAL_ERROR "zi-render ${ARGN} left ${out_file} behind")
        endif()
        file (GLOB leftovers "${WORK}/.zi-render-*")
        if (leftovers)
            message (FATAL_ERROR "zi-render ${ARGN} left temporary files: ${leftovers}")
        endif()
    endif()
    set (last_output "${out}" PARENT_SCOPE)
endfunction()

set (demo "${DEMO_WAV}")

# Good renders: the summary line, and the file the extension asks for.
run_render (TRUE "" "${demo}" "${WORK}/out.wav" --set style=Opto --set thr=-30 --block 256)
if (NOT last_output MATCHES "rendered 8.00 s: gain reduction peak [0-9.]+ dB, average [0-9.]+ dB; input peak -?[0-9.]+ dBFS, output peak -?[0-9.]+ dBFS")
    message (FATAL_ERROR "unexpected summary: ${last_output}")
endif()
if (NOT EXISTS "${WORK}/out.wav")
    message (FATAL_ERROR "out.wav was not written")
endif()
file (READ "${WORK}/out.wav" header LIMIT 160 HEX)
# "fmt " chunk: WAVE_FORMAT_IEEE_FLOAT (3, or 0xFFFE for an extensible header), two channels, 48 kHz, 32 bits.
if (NOT header MATCHES "666d7420........(0300|feff)020080bb0000............2000")
    message (FATAL_ERROR "out.wav is not a 32-bit float stereo WAV: ${header}")
endif()

run_render (TRUE "" "${WORK}/out.wav" "${WORK}/out.flac" --set style=2 --block 1)
run_render (TRUE "" "${WORK}/out.flac" "${WORK}/out.aiff")

# Bad input.
file (WRITE "${WORK}/not-audio.wav" "this is not audio")
run_render (FALSE "${WORK}/x1.wav" "${WORK}/missing.wav" "${WORK}/x1.wav")
run_render (FALSE "${WORK}/x2.wav" "${WORK}/not-audio.wav" "${WORK}/x2.wav")
run_render (FALSE "${WORK}/x3.wav" "${demo}" "${WORK}/x3.wav" --set nosuch=1)
run_render (FALSE "${WORK}/x4.wav" "${demo}" "${WORK}/x4.wav" --set thr=5)
run_render (FALSE "${WORK}/x5.wav" "${demo}" "${WORK}/x5.wav" --set style=Loud)
run_render (FALSE "${WORK}/x6.wav" "${demo}" "${WORK}/x6.wav" --set ratio=abc)
run_render (FALSE "${WORK}/x7.wav" "${demo}" "${WORK}/x7.wav" --block 0)
run_render (FALSE "${WORK}/x8.xyz" "${demo}" "${WORK}/x8.xyz")
run_render (FALSE "" "${demo}")

# More than two channels.
execute_process (COMMAND "${DEMO}" "${WORK}/quad.wav" 1 --channels 4 RESULT_VARIABLE rc)
if (rc EQUAL 0)
    run_render (FALSE "${WORK}/x9.wav" "${WORK}/quad.wav" "${WORK}/x9.wav")
else()
    message (FATAL_ERROR "zi-demo could not write a four-channel file")
endif()

# Learn: one line in the host's own number formats, then (with OUT) a render with the learned settings.
set (learn_line "^learn: thr=-?[0-9]+\\.[0-9] ratio=[0-9]+\\.[0-9] att=[0-9]+\\.[0-9][0-9] rel=[0-9]+ text=\"[0-9]+ hits: rise [0-9]+ ms, decay [0-9]+ ms\"\n")
run_render (TRUE "" --learn "${demo}" --set style=FET)
if (NOT last_output MATCHES "${learn_line}$")
    message (FATAL_ERROR "unexpected learn line: '${last_output}'")
endif()
run_render (TRUE "" --learn "${demo}" "${WORK}/learned.wav" --set style=Opto)
if (NOT last_output MATCHES "${learn_line}rendered 8.00 s" OR NOT EXISTS "${WORK}/learned.wav")
    message (FATAL_ERROR "learn with an output did not render: '${last_output}'")
endif()

execute_process (COMMAND "${DEMO}" "${WORK}/silence.wav" 6 --silent RESULT_VARIABLE rc)
run_render (TRUE "" --learn "${WORK}/silence.wav" --set thr=-20 --set ratio=5)
if (NOT last_output STREQUAL "learn: thr=-20.0 ratio=5.0 att=4.00 rel=150 text=\"nothing heard\"\n")
    message (FATAL_ERROR "silence should be nothing heard with the settings unchanged: '${last_output}'")
endif()

execute_process (COMMAND "${DEMO}" "${WORK}/short.wav" 3 RESULT_VARIABLE rc)
run_render (FALSE "${WORK}/x10.wav" --learn "${WORK}/short.wav" "${WORK}/x10.wav")

# --help lists every parameter with its range and default.
execute_process (COMMAND "${RENDER}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
foreach (line "bypass +Bypass +choice 0=Active, 1=Bypass; default Active"
              "thr +Threshold +-60.0 .. 0.0 dB; default -18.0 dB"
              "att +Attack +0.02 .. 200.00 ms; default 4.00 ms"
              "sc +SC HPF +20 .. 400 Hz; default 20 Hz"
              "learn +Learn +choice 0=Off, 1=On; default Off")
    if (NOT help MATCHES "${line}")
        message (FATAL_ERROR "--help lacks '${line}':\n${help}")
    endif()
endforeach()
