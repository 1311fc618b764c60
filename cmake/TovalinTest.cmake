# tovalin_add_test(NAME SOURCES a.cpp ... LIBS lib ... LABELS unit|integration|ui|e2e [QT] [TIMEOUT s])
# One ctest entry per test program. QT programs get a QApplication (tests/support/qt_test_main.cpp).
# Every test runs headless with its own throw-away XDG folders so it never touches the user's files.
function(tovalin_add_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} tovalin_qt_test_main GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(home ${CMAKE_BINARY_DIR}/test-home/${name})
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox --disable-background-networking --disable-component-update;HOME=${home};XDG_CONFIG_HOME=${home}/config;XDG_CACHE_HOME=${home}/cache;XDG_RUNTIME_DIR=${home}/run;TOVALIN_SOURCE_DIR=${CMAKE_SOURCE_DIR};TOVALIN_BINARY_DIR=${CMAKE_BINARY_DIR}")
  file(MAKE_DIRECTORY ${home}/config ${home}/cache ${home}/run)
  # Qt insists on a private runtime folder
  file(CHMOD ${home}/run DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
