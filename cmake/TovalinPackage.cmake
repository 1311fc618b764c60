# The Debian package, `cpack -G DEB` (scripts/package): what `cmake --install` installs, below
# /usr, stripped, with the files Debian asks of a package. Dependencies are the libraries
# dpkg-shlibdeps reads from the binaries plus what the program runs or loads by name.
set(TOVALIN_PACKAGE_MAINTAINER "Tovalin developers <tovalin@example.org>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovalin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOVALIN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Run by name from PATH: mencoder and ffmpeg. Read as files: NanumGothic (pil.ttf links to it)
# and Qt's own Korean texts. The xcb platform plugin comes with libqt6gui6 and the browser's
# helper process with libqt6webenginewidgets6, both already among the libraries' packages.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "mencoder, ffmpeg, fonts-nanum, qt6-translations-l10n")
# "폴더열기" asks the desktop to open the folder, which xdg-open does.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"save the videos behind web pages and convert them for devices
Tovalin is a desktop program with its own tabbed web browser: one tab for
each of four Korean video services (MNCast, Daum, Andu, YouTube) and one for
any address. It finds the video of the page shown and its title, saves it
through a download list that outlives restarts, and converts it for a device:
an AVI by MEncoder or an H.264/AAC MP4 by ffmpeg. Its texts are Korean.

Tovalin은 자체 탭 웹 브라우저를 가진 데스크톱 프로그램입니다. 국내 동영상
서비스 네 곳(MNCast, Daum, Andu, YouTube)의 탭과 아무 주소나 여는 웹 탭이
있습니다. 보고 있는 페이지의 동영상과 제목을 찾아, 다시 시작해도 남는
다운로드 목록으로 내려받고, 휴대기기용으로 변환합니다: MEncoder로 AVI,
ffmpeg로 H.264/AAC MP4.")

# Debian's own files and the font link are put into the staged tree just before it is packed,
# so `cmake --install` elsewhere keeps a copy of the font (other systems keep it elsewhere).
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in
  ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
set(CPACK_TOVALIN_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog)
set(CPACK_TOVALIN_COPYRIGHT ${CMAKE_SOURCE_DIR}/packaging/copyright)
set(CPACK_TOVALIN_SYSTEM_FONT /usr/share/fonts/truetype/nanum/NanumGothic.ttf)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/TovalinDebStaging.cmake)

include(CPack)
