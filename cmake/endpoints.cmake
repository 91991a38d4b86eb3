# Addresses of the maker's service. Empty switches the feature off; a build that should talk to
# the maker's service sets them at configure time, e.g. -DVNL_MAKER_VERSION_URL=https://...
set(VNL_MAKER_VERSION_URL "" CACHE STRING "Version and control document")
set(VNL_MAKER_PROMO_URL "" CACHE STRING "Partner promotions table (CSV)")
set(VNL_MAKER_DONATE_URL "" CACHE STRING "Donation page")
set(VNL_MAKER_HELP_URL "" CACHE STRING "Help page")
set(VNL_MAKER_STATS_URL "" CACHE STRING "Usage statistics endpoint")
set(VNL_MAKER_COUNTER_URL "" CACHE STRING "User counter table (CSV)")
set(VNL_MAKER_STATS_FORM_URL "" CACHE STRING "Alternative statistics form")
set(VNL_MAKER_STATS_FORM_ID_FIELD "" CACHE STRING "Form field for the install id")
set(VNL_MAKER_STATS_FORM_VERSION_FIELD "" CACHE STRING "Form field for the version")
set(VNL_MAKER_STATS_FORM_COUNTRY_FIELD "" CACHE STRING "Form field for the country")
set(VNL_MAKER_STATS_FORM_LANG_FIELD "" CACHE STRING "Form field for the language")
set(VNL_MAKER_SITE_URL "" CACHE STRING "Maker's web address (shown in the User-Agent)")
# Empty in the standard build; a store build sets it so the data folder moves to the per-user cache.
set(VNL_STORE_BUILD "" CACHE STRING "Store build marker")
# Set by scripts/package.sh for the Debian package: a program installed by the package manager keeps
# its data in the per-user folder, never beside itself (update notices stay on, unlike a store build).
option(VNL_SYSTEM_PACKAGE "Build for installation by the system's package manager" OFF)
if(VNL_SYSTEM_PACKAGE)
  set(VNL_SYSTEM_PACKAGE_VALUE true)
else()
  set(VNL_SYSTEM_PACKAGE_VALUE false)
endif()

configure_file(${PROJECT_SOURCE_DIR}/cmake/build_settings.h.in
               ${PROJECT_BINARY_DIR}/generated/build_settings.h @ONLY)
