# The list view benchmark (bench_listview), run by bench/listview.sh. Its
# peer is a plain Qt table view, so it reaches Qt itself.
add_executable(bench_listview ${CMAKE_CURRENT_LIST_DIR}/listview_bench.cpp)
target_link_libraries(bench_listview PRIVATE zil_app Qt6::Widgets)
