// bench_http: the HTTP client's side of bench/http.sh.
//
//   bench_http URL [COUNT]
//
// Opens one connection to URL (TLS for https, certificate not verified) and
// sends COUNT (default 1) GET requests of its path one after another on it,
// each made from the connection as the session makes its exchanges. Prints
// "<seconds> <body bytes>" for the whole run, connection included. Exit code
// 1 when a request fails.
//
//   bench_http --fresh BYTES
//
// The floor under a body kept in memory, without a network: takes room for
// BYTES the way a response body does and writes it once, in blocks of
// 64 KB from a buffer that stays in the cache, as the reads of a body do.
// Prints "<seconds> <bytes>". The kernel must hand every page of that room
// over zeroed on its first write, which a client that throws its body away
// (curl -o /dev/null reading into one small buffer) never pays.
#include "base/Dates.h"
#include "http/NHttpRequest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: bench_http URL [COUNT]\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "--fresh") == 0) {
        const int size = argc > 2 ? std::atoi(argv[2]) : 0;
        if (size <= 0) return 2;
        const std::vector<char> block(65536, 'x');
        const uint64_t start = ElapsedCounter();
        NString body;
        char* into = body.AllocateUnfilled(size);
        for (int done = 0; done < size; done += static_cast<int>(block.size()))
            std::memcpy(into + done, block.data(), std::min<size_t>(block.size(), static_cast<size_t>(size - done)));
        const double seconds = static_cast<double>(ElapsedCounter() - start) / 10000.0;
        std::printf("%.6f %d\n", seconds, body.Length());
        return 0;
    }
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    const uint64_t start = ElapsedCounter();
    NHttpRequest connection;
    if (!connection.Connect(argv[1], 100000)) {
        std::fprintf(stderr, "bench_http: %s\n", connection.Error().Text());
        return 1;
    }
    long long bytes = 0;
    for (int i = 0; i < count; ++i) {
        NHttpRequest request(connection);
        request.SetRequest("GET", connection.Path());
        request.SetTimeout(100000);
        if (!request.Send(NString(), true)) {
            std::fprintf(stderr, "bench_http: request %d failed (status %d)\n", i + 1, request.Status());
            return 1;
        }
        bytes += request.Body().Length();
    }
    const double seconds = static_cast<double>(ElapsedCounter() - start) / 10000.0;
    std::printf("%.6f %lld\n", seconds, bytes);
    return 0;
}
