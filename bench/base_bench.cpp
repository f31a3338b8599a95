// Foundation benchmarks. Each pair runs the same loop over the same input:
// Name/ours against Name/peer.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/Format.h"
#include "base/NString.h"

namespace {

constexpr int kAppends = 10'000'000;

// Appending one byte at a time, ten million times.
template <typename Text>
void AppendByte(benchmark::State& state) {
    for (auto _ : state) {
        Text text;
        for (int i = 0; i < kAppends; ++i) text += static_cast<char>('a' + (i & 15));
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations() * kAppends);
}
BENCHMARK_TEMPLATE(AppendByte, NString)->Name("AppendByte10M/ours")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(AppendByte, std::string)->Name("AppendByte10M/peer")->Unit(benchmark::kMillisecond);

// The dates the date-layout pair writes, one per call in turn.
struct Ymd {
    int year, month, day;
};
constexpr Ymd kDates[8] = {{2024, 3, 9},  {1999, 12, 31}, {7, 1, 1},    {2000, 2, 29},
                           {1970, 6, 15}, {9999, 11, 30}, {2038, 1, 19}, {1066, 10, 14}};

void FormatDateLayout(benchmark::State& state) {
    unsigned i = 0;
    for (auto _ : state) {
        const Ymd& d = kDates[i++ & 7];
        NString text = Format("%(0)4l-%(0)2l-%(0)2l", d.year, d.month, d.day);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(FormatDateLayout)->Name("FormatDate/ours");

void SnprintfDateLayout(benchmark::State& state) {
    unsigned i = 0;
    for (auto _ : state) {
        const Ymd& d = kDates[i++ & 7];
        char buffer[32];
        int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", d.year, d.month, d.day);
        std::string text(buffer, static_cast<size_t>(n));
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(SnprintfDateLayout)->Name("FormatDate/peer");

}  // namespace

BENCHMARK_MAIN();
