# What a Linux desktop needs around the client: the launcher entry, the icon in the icon theme, the software-centre
# metadata, and a Debian package of the whole install. Included once from the top-level CMakeLists.txt, after the
# other install rules.

set(KZ_APPLICATION_ID "com.kzcloud.desktop")

install(FILES "${CMAKE_SOURCE_DIR}/resources/desktop/${KZ_APPLICATION_ID}.desktop" DESTINATION share/applications)

# The product icon: the launch screen's logo as the scalable icon, the fixed sizes drawn from it
# (scripts/render-app-icons.sh).
install(FILES "${CMAKE_SOURCE_DIR}/resources/images/AppIcon.svg" DESTINATION share/icons/hicolor/scalable/apps
        RENAME "${KZ_APPLICATION_ID}.svg")
foreach(size IN ITEMS 48 128 256)
  install(FILES "${CMAKE_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/apps/${KZ_APPLICATION_ID}.png"
          DESTINATION "share/icons/hicolor/${size}x${size}/apps")
endforeach()

configure_file("${CMAKE_SOURCE_DIR}/resources/desktop/${KZ_APPLICATION_ID}.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/desktop/${KZ_APPLICATION_ID}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/desktop/${KZ_APPLICATION_ID}.metainfo.xml" DESTINATION share/metainfo)

# The Debian package (cpack -G DEB in the build folder). Its dependencies are the run-time halves of what
# scripts/setup-deps.sh installs for building: the libraries the executable links, the desktop's URL opener and the
# certificates every https request checks against.
set(KZ_DEB_DEPENDS
    libc6 libstdc++6 libglib2.0-0 libgtk-4-1 libgraphene-1.0-0 libpango-1.0-0 libx11-6 libwebkitgtk-6.0-4
    libjavascriptcoregtk-6.0-1 libcurl4 libssl3 libarchive13 libwebp7 libuuid1 libicu72 libfmt9 xdg-utils
    ca-certificates)
list(JOIN KZ_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# The pages and captions are Chinese: without a CJK font they show as boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_PACKAGE_NAME "kzcloud-desktop")
set(CPACK_PACKAGE_VERSION "${KZ_APP_VERSION}")
set(CPACK_PACKAGE_VENDOR "KZCloud")
set(CPACK_PACKAGE_CONTACT "KZCloud desktop team <desktop@kzcloud.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tessaly, the desktop client of the cloud-phone service")
set(CPACK_PACKAGE_DESCRIPTION
    "Shows the service's pages, opens a player window for each rented remote Android device and turns the mouse and keyboard into touches and keys.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "amd64")
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_architecture OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET)
if(deb_architecture)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${deb_architecture}")
endif()
set(CPACK_GENERATOR "DEB")
include(CPack)

if(KZ_BUILD_TESTS)
  # An install into a temporary prefix, checked file by file with the desktop's validators; and the package's
  # dependencies, each a package this machine knows by name.
  add_test(NAME desktop_install COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
           -DWORK_DIR=${CMAKE_BINARY_DIR}/desktop-install-test -DPART=share
           -P ${CMAKE_SOURCE_DIR}/cmake/CheckDesktopInstall.cmake)
  add_test(NAME desktop_install_prefix_root COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR}
           -DWORK_DIR=${CMAKE_BINARY_DIR}/desktop-install-root-test -DPART=root
           -P ${CMAKE_SOURCE_DIR}/cmake/CheckDesktopInstall.cmake)
  add_test(NAME desktop_package_dependencies COMMAND ${CMAKE_COMMAND} "-DDEPENDS=${CPACK_DEBIAN_PACKAGE_DEPENDS}"
           -P ${CMAKE_SOURCE_DIR}/cmake/CheckDebDependencies.cmake)
endif()
