# The layout benchmark (bench_ui), run by bench/ui.sh.
# Included by bench/CMakeLists.txt with the other bench/*.cmake fragments.
add_executable(bench_ui ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
target_link_libraries(bench_ui PRIVATE zil_app)
