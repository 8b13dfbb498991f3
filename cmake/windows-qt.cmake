# Cross-building the app for Windows with the Qt that scripts/windows/toolchain.sh built:
#   -DCMAKE_TOOLCHAIN_FILE=cmake/windows-qt.cmake -DVELDRA_QT_WINDOWS=<its prefix>
# Tests built this way run under wine (CMAKE_CROSSCOMPILING_EMULATOR).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-posix.cmake)

if(NOT VELDRA_QT_WINDOWS AND DEFINED ENV{VELDRA_QT_WINDOWS})
  set(VELDRA_QT_WINDOWS $ENV{VELDRA_QT_WINDOWS})
endif()
if(NOT EXISTS "${VELDRA_QT_WINDOWS}/lib/cmake/Qt6/Qt6Config.cmake")
  message(FATAL_ERROR "VELDRA_QT_WINDOWS must name the Qt for Windows (scripts/windows/toolchain.sh prints it): '${VELDRA_QT_WINDOWS}'")
endif()
# Try-compiles get a toolchain of their own: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELDRA_QT_WINDOWS)

list(APPEND CMAKE_FIND_ROOT_PATH "${VELDRA_QT_WINDOWS}")
list(APPEND CMAKE_PREFIX_PATH "${VELDRA_QT_WINDOWS}")
# pkg-config answers for the Windows libraries beside Qt (libsodium), never for the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${VELDRA_QT_WINDOWS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Qt's build tools (moc, rcc, uic) are the host's own of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

find_program(VELDRA_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(VELDRA_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELDRA_WINE64})
endif()
