# The HTTP client benchmark (bench_http), run by bench/http.sh against curl.
# Included by bench/CMakeLists.txt with the other bench/*.cmake fragments.
add_executable(bench_http ${CMAKE_CURRENT_LIST_DIR}/http_bench.cpp)
target_link_libraries(bench_http PRIVATE zil_http)
