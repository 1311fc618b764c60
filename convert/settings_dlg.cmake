# The settings dialog (Qt), built from template 129.
add_library(tovalin_settings_dlg STATIC
  ${CMAKE_CURRENT_LIST_DIR}/settings_dlg.cpp
)
target_link_libraries(tovalin_settings_dlg PUBLIC tovalin_platform tovalin_profiles tovalin_convert)
