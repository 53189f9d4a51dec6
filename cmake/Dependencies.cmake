# Imported targets for every library the program links (FFTW: only the tests
# and benches that compare against it). Libraries loaded at
# run time with dlopen (libshout, libsndfile, LAME, JACK) are not linked.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
pkg_check_modules(RIST REQUIRED IMPORTED_TARGET librist)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xfixes xpm)
find_package(nlohmann_json 3 REQUIRED)

if(QL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QL_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
