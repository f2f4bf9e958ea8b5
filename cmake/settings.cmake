# Build settings: the ad unit ids, store ids, page addresses and publisher name, compiled
# into ${CMAKE_BINARY_DIR}/generated/orv_settings.h. Each is checked here, so a value that
# would break a link or the generated header stops the configure step with its name.

set(ORV_INTERSTITIAL_UNIT "ca-app-pub-3940256099942544/1033173712" CACHE STRING
    "AdMob interstitial ad unit id (also initialises the ad service)")
set(ORV_BANNER_UNIT "ca-app-pub-3940256099942544/6300978111" CACHE STRING
    "AdMob banner ad unit id")
set(ORV_PLAY_APP_ID "com.vantro.orvane" CACHE STRING "The app's store id")
set(ORV_FACEBOOK_PAGE "https://www.facebook.com/vantro" CACHE STRING
    "Address of the maker's Facebook page")
set(ORV_PUBLISHER_NAME "Vantro" CACHE STRING "The maker's publisher name in the store")
set(ORV_SIBLING_APP_ID "com.vantro.krelvan" CACHE STRING "The sibling app's store id")
set(ORV_STORE_WEB_DETAILS "https://play.google.com/store/apps/details" CACHE STRING
    "The store's web details page (path /store/apps/details)")
set(ORV_SOUNDCLOUD_PAGE "https://soundcloud.com" CACHE STRING
    "SoundCloud's web site, which the menu's SOUNDCLOUD opens where no store app is")

set(ORV_SETTING_NAMES
    ORV_INTERSTITIAL_UNIT ORV_BANNER_UNIT ORV_PLAY_APP_ID ORV_FACEBOOK_PAGE
    ORV_PUBLISHER_NAME ORV_SIBLING_APP_ID ORV_STORE_WEB_DETAILS ORV_SOUNDCLOUD_PAGE)

# The addresses opened as they are (the others are parts of addresses, percent-encoded).
set(ORV_URL_SETTING_NAMES ORV_FACEBOOK_PAGE ORV_STORE_WEB_DETAILS ORV_SOUNDCLOUD_PAGE)

include(${CMAKE_CURRENT_LIST_DIR}/settings_check.cmake)
foreach(name IN LISTS ORV_SETTING_NAMES)
  if(name IN_LIST ORV_URL_SETTING_NAMES)
    orv_check_url_setting(${name} "${${name}}")
  else()
    orv_check_setting(${name} "${${name}}")
  endif()
endforeach()

configure_file(${CMAKE_SOURCE_DIR}/outbound/settings.h.in
               ${CMAKE_BINARY_DIR}/generated/orv_settings.h @ONLY)
