# bench_pdf: the PDF writer against libharu (benchmark-only peer: Debian
# libhpdf-dev, which has no pkg-config file). Included from bench/CMakeLists.txt.
find_package(benchmark REQUIRED)
find_library(ZIL_BENCH_HPDF hpdf REQUIRED)

add_executable(bench_pdf ${CMAKE_CURRENT_LIST_DIR}/pdf_bench.cpp)
target_link_libraries(bench_pdf PRIVATE zil_print benchmark::benchmark ${ZIL_BENCH_HPDF})
