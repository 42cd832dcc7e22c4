# Values the client needs but that belong to a deployment, not to the code. Each is a cache variable compiled into
# one generated header; at run time an environment variable of the same name overrides it.
set(KZ_API_BASE_URL "https://api.kzcloud.invalid/api" CACHE STRING "Base address of the service API")
set(KZ_WEB_PACKAGE_DEFAULT_URL "https://static.kzcloud.invalid/web/pc-0.7.09.zip" CACHE STRING "Default web package")
set(KZ_KEYMAPPING_PACKAGE_URL "https://static.kzcloud.invalid/keymapping/package_configs_1005.rcc" CACHE STRING
    "Key-mapping plan package, downloaded when the client ships none")
set(KZ_UPLOAD_APP_CONSTANT "kzcloud010" CACHE STRING "10-character constant of the upload credential request")
# Shown by software centres from the installed metadata; validators fetch it, so it must be a page that answers.
set(KZ_HOMEPAGE_URL "https://www.kzcloud.invalid/" CACHE STRING "Product homepage named in the installed metadata")
set(KZ_ERROR_REPORTING_DSN "" CACHE STRING "Error-reporting service address; empty sends nothing")
set(KZ_STORAGE_KEY_PREFIX "kzcloud-storage-pfx-1" CACHE STRING "21-character storage passphrase prefix")
set(KZ_STORAGE_KEY_SUFFIX "kzcloud-storage-sf1" CACHE STRING "19-character storage passphrase suffix")
set(KZ_STORAGE_FALLBACK_SERVICE "com.kzcloud.appdata" CACHE STRING "19-character service name when no bundle id")
set(KZ_WEB_CRYPTO_PASSPHRASE "kzcloud_web_crypto_values_2024" CACHE STRING
    "30-character passphrase of the page's web crypto tokens; keep it fixed across versions")
set(KZ_WEB_INSPECTOR_ENABLED "" CACHE STRING
    "Whether the build lets the web inspector be switched on (an on-word such as true); empty keeps it off")
# A build tree configured when the version had three parts still caches them; move it to the current default.
if(KZ_APP_VERSION STREQUAL "1.0.0")
  set(KZ_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Client version" FORCE)
  set(KZ_BUILD_NUMBER "${PROJECT_VERSION_TWEAK}" CACHE STRING "Build number" FORCE)
endif()
set(KZ_APP_VERSION "${PROJECT_VERSION}" CACHE STRING "Client version: four numbers, the last the build number")
set(KZ_BUILD_NUMBER "${PROJECT_VERSION_TWEAK}" CACHE STRING "Build number")
if(NOT KZ_APP_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "KZ_APP_VERSION must have four numeric parts (the numeric version is made from them), "
                      "not '${KZ_APP_VERSION}'")
endif()

foreach(fixed IN ITEMS "KZ_UPLOAD_APP_CONSTANT:10" "KZ_STORAGE_KEY_PREFIX:21" "KZ_STORAGE_KEY_SUFFIX:19"
                       "KZ_STORAGE_FALLBACK_SERVICE:19" "KZ_WEB_CRYPTO_PASSPHRASE:30")
  string(REPLACE ":" ";" pair "${fixed}")
  list(GET pair 0 name)
  list(GET pair 1 length)
  string(LENGTH "${${name}}" actual)
  if(NOT actual EQUAL length)
    message(FATAL_ERROR "${name} must be ${length} characters long, not ${actual}")
  endif()
endforeach()

configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings_defaults.h.in"
               "${CMAKE_BINARY_DIR}/generated/platform/build_settings_defaults.h" @ONLY)
add_library(kz_build_settings INTERFACE)
target_include_directories(kz_build_settings INTERFACE "${CMAKE_BINARY_DIR}/generated")
