# The gateway benchmark's data maker (bench_gateway_fill), run by
# bench/gateway.sh. Included by bench/CMakeLists.txt with the other fragments.
add_executable(bench_gateway_fill ${CMAKE_CURRENT_LIST_DIR}/gateway_fill.cpp)
target_link_libraries(bench_gateway_fill PRIVATE zil_db_engines)
