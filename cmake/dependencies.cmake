# The outside libraries, each behind one target of ours (dep::<name>), so that the modules name the
# same targets on both platforms:
# - Linux: Debian's development packages (shared libraries, pkg-config).
# - Windows: the static libraries that scripts/windows/build-libs.sh cross-builds into one prefix
#   (named by the environment variable VNL_WINDOWS_PREFIX), with their static-link defines and the
#   system libraries they call.
find_package(Threads REQUIRED)

foreach(dep re2 curl zlib icu expat httplib json)
  add_library(dep::${dep} INTERFACE IMPORTED)
endforeach()

if(NOT WIN32)
  find_package(nlohmann_json 3.10 REQUIRED)
  target_link_libraries(dep::json INTERFACE nlohmann_json::nlohmann_json)
  find_package(PkgConfig REQUIRED)
  find_package(CURL REQUIRED)
  find_package(ZLIB REQUIRED)
  find_package(ICU REQUIRED COMPONENTS uc i18n)
  find_package(EXPAT REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(dep::re2 INTERFACE PkgConfig::RE2)
  target_link_libraries(dep::curl INTERFACE CURL::libcurl)
  target_link_libraries(dep::zlib INTERFACE ZLIB::ZLIB)
  target_link_libraries(dep::icu INTERFACE ICU::uc)
  target_link_libraries(dep::expat INTERFACE EXPAT::EXPAT)
  target_link_libraries(dep::httplib INTERFACE PkgConfig::HTTPLIB)
  return()
endif()

set(VNL_WINDOWS_PREFIX "$ENV{VNL_WINDOWS_PREFIX}" CACHE PATH
    "Prefix of the cross-built Windows libraries (printed by scripts/windows/build-libs.sh)")
set(win_prefix "${VNL_WINDOWS_PREFIX}")
if(NOT win_prefix OR NOT EXISTS "${win_prefix}/include/httplib.h")
  message(FATAL_ERROR "VNL_WINDOWS_PREFIX must name the prefix of the cross-built libraries "
                      "(scripts/build-windows.sh sets it)")
endif()

function(vnl_static_lib target)
  foreach(name ${ARGN})
    set(file "${win_prefix}/lib/lib${name}.a")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "missing ${file}: rebuild the Windows libraries")
    endif()
    target_link_libraries(${target} INTERFACE "${file}")
  endforeach()
  target_include_directories(${target} SYSTEM INTERFACE "${win_prefix}/include")
endfunction()

# nlohmann-json is headers only, the same for both platforms: Debian's copy, taken into the build
# folder so that no other Linux header can reach the cross compiler.
find_path(VNL_JSON_HEADERS nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT VNL_JSON_HEADERS)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
file(COPY "${VNL_JSON_HEADERS}/nlohmann" DESTINATION "${CMAKE_BINARY_DIR}/json-include")
target_include_directories(dep::json SYSTEM INTERFACE "${CMAKE_BINARY_DIR}/json-include")

# Static zlib of Debian's mingw package (not its import library).
target_link_libraries(dep::zlib INTERFACE /usr/x86_64-w64-mingw32/lib/libz.a)

vnl_static_lib(dep::re2 re2)
vnl_static_lib(dep::expat expat)
target_compile_definitions(dep::expat INTERFACE XML_STATIC)
vnl_static_lib(dep::icu sicuuc sicudt)
target_compile_definitions(dep::icu INTERFACE U_STATIC_IMPLEMENTATION)
target_link_libraries(dep::icu INTERFACE advapi32)
vnl_static_lib(dep::curl curl)
target_compile_definitions(dep::curl INTERFACE CURL_STATICLIB)
target_link_libraries(dep::curl INTERFACE dep::zlib ws2_32 crypt32 secur32 bcrypt advapi32 normaliz)
target_include_directories(dep::httplib SYSTEM INTERFACE "${win_prefix}/include")
target_link_libraries(dep::httplib INTERFACE ws2_32 crypt32)

# The program is one file: the C and C++ runtimes and winpthreads go into it; a release build
# carries no symbols.
add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
# Windows 10 is the oldest system the program targets (cpp-httplib needs at least Windows 8).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
