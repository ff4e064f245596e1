# The application's interface resources: symbols, the icon, the
# acknowledgement texts and the translations, embedded in veltrine_resources.
find_package(Qt6 REQUIRED COMPONENTS LinguistTools)

add_library(veltrine_resources STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Resources.cpp)
target_link_libraries(veltrine_resources PUBLIC Qt6::Core)

file(GLOB veltrine_symbol_files RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/symbols/*.svg)
qt_add_resources(veltrine_resources "veltrine_symbols"
  PREFIX "/"
  BASE ${CMAKE_CURRENT_SOURCE_DIR}
  FILES ${veltrine_symbol_files})
qt_add_resources(veltrine_resources "veltrine_images"
  PREFIX "/images"
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/icons
  FILES icons/Icon.svg)
qt_add_resources(veltrine_resources "veltrine_acknowledgements"
  PREFIX "/acknowledgements"
  BASE ${CMAKE_CURRENT_SOURCE_DIR}/acknowledgements
  FILES
    acknowledgements/ffmpeg-copyright.txt
    acknowledgements/ffmpeg-license.txt
    acknowledgements/x265-copyright.txt
    acknowledgements/x265-license.txt
    acknowledgements/qt-copyright.txt
    acknowledgements/qt-license.txt
    acknowledgements/libudfread-copyright.txt
    acknowledgements/libudfread-license.txt)

# The application's own translations, embedded as :/i18n/<code>.qm. English
# is the source language and has no file.
set(VELTRINE_TRANSLATIONS
  ${CMAKE_CURRENT_SOURCE_DIR}/translations/de.ts
  ${CMAKE_CURRENT_SOURCE_DIR}/translations/fr.ts)
qt_add_lrelease(veltrine_resources TS_FILES ${VELTRINE_TRANSLATIONS} QM_FILES_OUTPUT_VARIABLE veltrine_qm_files)
qt_add_resources(veltrine_resources "veltrine_translations"
  PREFIX "/i18n"
  BASE ${CMAKE_CURRENT_BINARY_DIR}
  FILES ${veltrine_qm_files})

# `cmake --build build --target veltrine_update_translations` refreshes the
# .ts files from the L("…") and Lf("…") keys of the sources.
add_custom_target(veltrine_update_translations
  COMMAND ${CMAKE_COMMAND} -E env LUPDATE=$<TARGET_FILE:Qt6::lupdate>
          sh ${CMAKE_CURRENT_SOURCE_DIR}/translations/update-translations.sh
  VERBATIM)
