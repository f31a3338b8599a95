# bench_xml: XML parse and write against libxml2 and pugixml, and whole-body
# inflate and deflate against zlib and libdeflate (benchmark-only peers:
# Debian libxml2-dev, libpugixml-dev, libdeflate-dev). Included from
# bench/CMakeLists.txt.
find_package(benchmark REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZIL_BENCH_LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(ZIL_BENCH_PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(ZIL_BENCH_LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)

add_executable(bench_xml ${CMAKE_CURRENT_LIST_DIR}/xml_bench.cpp)
target_link_libraries(bench_xml PRIVATE zil_xml benchmark::benchmark
                      PkgConfig::ZIL_BENCH_LIBXML2 PkgConfig::ZIL_BENCH_PUGIXML
                      PkgConfig::ZIL_BENCH_LIBDEFLATE ZLIB::ZLIB)
