# What the Debian package installs, and how CPack makes it: the plug-in bundles in the system's VST3 and
# LV2 folders (the LV2 factory presets are inside the bundle), the VST3 factory presets where VST3 hosts
# look for them, the renderer and the Standalone on the PATH with their manual pages, a desktop entry
# with icons made from the logo, and the licence and changelog where Debian keeps them.

include (GNUInstallDirs)

set (ZI_PACKAGE_NAME zi-dovuzovodi)
set (artefacts "${CMAKE_BINARY_DIR}/ZIDovuzovodi_artefacts/${CMAKE_BUILD_TYPE}")
set (staged "${CMAKE_BINARY_DIR}/package-files")

# The manual pages carry the version; they and the changelog are compressed as Debian wants them
# (no name or time stamp in the gzip header).
set (compressed)
foreach (page IN ITEMS zi-render zi-dovuzovodi)
    configure_file ("${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in" "${staged}/${page}.1" @ONLY)
endforeach()
foreach (source IN ITEMS "${staged}/zi-render.1" "${staged}/zi-dovuzovodi.1" "${PROJECT_SOURCE_DIR}/packaging/changelog")
    get_filename_component (name "${source}" NAME)
    add_custom_command (OUTPUT "${staged}/${name}.gz"
        COMMAND sh -c "gzip -9n -c '${source}' > '${staged}/${name}.gz'"
        DEPENDS "${source}"
        VERBATIM)
    list (APPEND compressed "${staged}/${name}.gz")
endforeach()

add_custom_command (OUTPUT "${staged}/icons.stamp"
    COMMAND zi-icons "${PROJECT_SOURCE_DIR}/Resources/logo.png" "${staged}/icons"
    COMMAND "${CMAKE_COMMAND}" -E touch "${staged}/icons.stamp"
    DEPENDS zi-icons "${PROJECT_SOURCE_DIR}/Resources/logo.png"
    VERBATIM)

add_custom_target (zi-package-files ALL DEPENDS ${compressed} "${staged}/icons.stamp")

# Everything the install rules below take from the build (scripts/package.sh builds this, then packs).
add_custom_target (zi-package-contents)
add_dependencies (zi-package-contents ZIDovuzovodi_VST3 ZIDovuzovodi_LV2 ZIDovuzovodi_Standalone zi-render zi-preset-files
    zi-package-files)

install (DIRECTORY "${artefacts}/VST3/ZI Dovuzovodi.vst3" DESTINATION "${CMAKE_INSTALL_LIBDIR}/vst3" USE_SOURCE_PERMISSIONS)
install (DIRECTORY "${artefacts}/LV2/ZI Dovuzovodi.lv2" DESTINATION "${CMAKE_INSTALL_LIBDIR}/lv2" USE_SOURCE_PERMISSIONS)
# The VST3 factory presets where Linux VST3 hosts look for a plug-in's presets: <vendor>/<plug-in name>.
install (DIRECTORY "${ZI_VST3_PRESET_DIR}/" DESTINATION "${CMAKE_INSTALL_DATADIR}/vst3/presets/Quorvel Audio/ZI Dovuzovodi")
install (TARGETS zi-render RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install (PROGRAMS "$<TARGET_FILE:ZIDovuzovodi_Standalone>" DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME zi-dovuzovodi)
install (FILES "${staged}/zi-render.1.gz" "${staged}/zi-dovuzovodi.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install (FILES "${PROJECT_SOURCE_DIR}/packaging/zi-dovuzovodi.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install (DIRECTORY "${staged}/icons/hicolor" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons")
install (FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${staged}/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${ZI_PACKAGE_NAME}")

# The bundles and the Standalone are not installed as targets, so strip them here; the renderer too,
# for the compiler's notes that CPack's own stripping leaves.
install (CODE [[
    foreach (binary IN ITEMS "lib/vst3/ZI Dovuzovodi.vst3/Contents/x86_64-linux/ZI Dovuzovodi.so"
                             "lib/lv2/ZI Dovuzovodi.lv2/libZI Dovuzovodi.so" "bin/zi-dovuzovodi" "bin/zi-render")
        file (GLOB found "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${binary}")
        foreach (file IN LISTS found)
            execute_process (COMMAND strip --strip-unneeded --remove-section=.comment --remove-section=.note "${file}")
        endforeach()
    endforeach()
]])

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME "${ZI_PACKAGE_NAME}")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_VENDOR "Quorvel Audio")
set (CPACK_PACKAGE_CONTACT "Quorvel Audio <packages@quorvel.audio>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "dynamics compressor plug-in (VST3, LV2), application and renderer")
# CPack puts the summary on the Description line and indents these lines under it; an empty line
# becomes the paragraph separator " .".
set (CPACK_DEBIAN_PACKAGE_DESCRIPTION "ZI Dovuzovodi is a dynamics compressor for mixing engineers and podcasters:
four compressor characters (Clean, Vox, Opto, FET), soft knee, side-chain
high-pass, fixed and automatic make-up, saturation, dry/wet mix and bypass,
and a five-second learn that sets threshold, ratio, attack and release from
the material.

This package holds the VST3 and LV2 plug-ins, the stand-alone application
and zi-render, which renders audio files through the same processor.")
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://quorvel.audio")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set (CPACK_PACKAGING_INSTALL_PREFIX /usr)
set (CPACK_STRIP_FILES ON)
set (CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include (CPack)
