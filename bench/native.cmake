# bench_native: the native file engine against SQLite (benchmark-only peer:
# Debian libsqlite3-dev) on the same rows; run by bench/native.sh. Included
# from bench/CMakeLists.txt.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZIL_BENCH_SQLITE REQUIRED IMPORTED_TARGET sqlite3)

add_executable(bench_native ${CMAKE_CURRENT_LIST_DIR}/native_bench.cpp)
target_link_libraries(bench_native PRIVATE zil_db_engines PkgConfig::ZIL_BENCH_SQLITE)
