# Installs the build into a scratch prefix and checks the desktop integration files there:
# cmake -DBUILD_DIR=... -DPREFIX=... -DAPP_ID=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(path
    bin/schemora
    share/applications/${APP_ID}.desktop
    share/icons/hicolor/scalable/apps/${APP_ID}.svg
    share/metainfo/${APP_ID}.metainfo.xml
    share/dbus-1/services/${APP_ID}.service)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

file(READ "${PREFIX}/share/applications/${APP_ID}.desktop" desktop)
foreach(needle "MimeType=x-scheme-handler/x-schemora;" "DBusActivatable=true" "Icon=${APP_ID}" " %u")
  string(FIND "${desktop}" "${needle}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "desktop entry lacks ${needle}")
  endif()
endforeach()
file(READ "${PREFIX}/share/dbus-1/services/${APP_ID}.service" service)
string(FIND "${service}" "Name=${APP_ID}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "D-Bus service file does not name ${APP_ID}")
endif()

execute_process(COMMAND desktop-file-validate "${PREFIX}/share/applications/${APP_ID}.desktop"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "error|warning")
  message(FATAL_ERROR "desktop-file-validate: ${rc}\n${out}")
endif()
execute_process(COMMAND appstreamcli validate --no-net --explain "${PREFIX}/share/metainfo/${APP_ID}.metainfo.xml"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate: ${rc}\n${out}")
endif()
message(STATUS "installed files are valid")
