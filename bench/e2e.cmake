# The end-to-end benchmark (bench_e2e), run by bench/e2e.sh.
# Included by bench/CMakeLists.txt with the other bench/*.cmake fragments.
add_executable(bench_e2e ${CMAKE_CURRENT_LIST_DIR}/e2e_bench.cpp)
target_link_libraries(bench_e2e PRIVATE zil_app)
