# The libraries of the Windows build under the target names the native build
# gets from find_package, so that a library links OpenSSL::Crypto,
# EXPAT::EXPAT and nlohmann_json::nlohmann_json the same way in both builds.
# libcrypto and expat are static, cross-built from Debian's source packages by
# scripts/build-windows-deps (scripts/bootstrap runs it), which writes where
# they are into build/windows-deps.cmake; nlohmann-json is Debian's header.
set(MLX_WINDOWS_DEPS_FILE "${CMAKE_SOURCE_DIR}/build/windows-deps.cmake" CACHE FILEPATH
  "Where scripts/build-windows-deps records the cross-built libraries")
if(NOT EXISTS "${MLX_WINDOWS_DEPS_FILE}")
  message(FATAL_ERROR "${MLX_WINDOWS_DEPS_FILE} is missing: run scripts/build-windows-deps "
    "(it cross-builds libcrypto and expat for the Windows programs; scripts/bootstrap runs it)")
endif()
include("${MLX_WINDOWS_DEPS_FILE}")
# A new Debian version of a library is picked up by the next build.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${MLX_WINDOWS_DEPS_FILE}")

# mlx_windows_dep(<target> <prefix> <archive> <header>): the imported static
# library <prefix>/lib/<archive>, its headers in <prefix>/include.
function(mlx_windows_dep target prefix archive header)
  if(NOT EXISTS "${prefix}/lib/${archive}" OR NOT EXISTS "${prefix}/include/${header}")
    message(FATAL_ERROR "${target}: ${prefix}/lib/${archive} or ${prefix}/include/${header} is "
      "missing: run scripts/build-windows-deps")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION "${prefix}/lib/${archive}"
    INTERFACE_INCLUDE_DIRECTORIES "${prefix}/include")
endfunction()

# libcrypto calls the Winsock start-up, the system's certificate store and
# random source, and the window station check of its error output.
mlx_windows_dep(OpenSSL::Crypto "${MLX_WINDOWS_DEPS_OPENSSL}" libcrypto.a openssl/asn1.h)
set_property(TARGET OpenSSL::Crypto PROPERTY INTERFACE_LINK_LIBRARIES user32 advapi32)

# Expat's declarations must not ask for dllimport.
mlx_windows_dep(EXPAT::EXPAT "${MLX_WINDOWS_DEPS_EXPAT}" libexpat.a expat.h)
set_property(TARGET EXPAT::EXPAT PROPERTY INTERFACE_COMPILE_DEFINITIONS XML_STATIC)

# Header-only: Debian's nlohmann-json3-dev serves both builds.
find_path(MLX_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
  NO_DEFAULT_PATH)
if(NOT MLX_NLOHMANN_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp is missing: scripts/bootstrap installs nlohmann-json3-dev")
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
# Only the one folder: the rest of /usr/include is the Linux system's.
set(MLX_NLOHMANN_JSON_ONLY "${CMAKE_BINARY_DIR}/nlohmann-json/include")
file(MAKE_DIRECTORY "${MLX_NLOHMANN_JSON_ONLY}")
file(CREATE_LINK "${MLX_NLOHMANN_JSON_INCLUDE}/nlohmann" "${MLX_NLOHMANN_JSON_ONLY}/nlohmann" SYMBOLIC)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES "${MLX_NLOHMANN_JSON_ONLY}")

# zlib and libspng, static: the PNG of an icon made from one.
mlx_windows_dep(ZLIB::ZLIB "${MLX_WINDOWS_DEPS_ZLIB}" libz.a zlib.h)
mlx_windows_dep(SPNG::SPNG "${MLX_WINDOWS_DEPS_SPNG}" libspng_static.a spng.h)
set_target_properties(SPNG::SPNG PROPERTIES INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC
  INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
