// Model loading speed: load_model on a .mdl file of about 15 MB (a grid of
// flat triangles), against reading the same bytes with fread in 64 KiB
// blocks and with one fgetc per byte, in the same run. Prints MB per second
// for each (wall time, best of the runs), milliseconds per 10 MB of model file, and the ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "zelk.h"

namespace {

constexpr int GRID = 300;  // GRID by GRID vertices, two triangles per cell

constexpr int LOAD_MODEL = 0;
constexpr int FREAD_BLOCKS = 1;
constexpr int FGETC_BYTES = 2;
constexpr int NUM_READERS = 3;
const char *const READER_NAMES[NUM_READERS] = {"load_model", "fread_64k", "fgetc"};

std::string model_path;
long long model_bytes = 0;
double rates[NUM_READERS];  // MB per second, written by each benchmark

void put_word(std::vector<unsigned char> *out, int32_t w)
{
    uint32_t u = static_cast<uint32_t>(w);
    for (int k = 0; k < 4; k++)
        out->push_back(static_cast<unsigned char>(u >> (8 * k)));
}

// Writes the grid model to a scratch file and remembers its path and size.
void write_model()
{
    std::vector<unsigned char> b;
    int np = 2 * (GRID - 1) * (GRID - 1);
    for (int32_t w : {0, 0, GRID * GRID, np, 4, 1, 4})
        put_word(&b, w);
    for (int y = 0; y < GRID; y++)
        for (int x = 0; x < GRID; x++)
            for (int k = 0; k < 15; k++)
                put_word(&b, k == 0 ? itofix(x) : k == 2 ? itofix(y) : 0);
    for (int y = 0; y < GRID - 1; y++)
        for (int x = 0; x < GRID - 1; x++) {
            int v = y * GRID + x;
            const int tri[2][3] = {{v, v + 1, v + GRID + 1}, {v, v + GRID + 1, v + GRID}};
            for (const auto &t : tri) {
                put_word(&b, 3);
                put_word(&b, 1);
                for (int i : t)
                    for (int32_t w : {50, 0, 0, i})
                        put_word(&b, w);
            }
        }
    char name[] = "/tmp/zelk-load-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0 || write(fd, b.data(), b.size()) != static_cast<ssize_t>(b.size())) {
        std::fprintf(stderr, "zelk-model-load-bench: cannot write %s\n", name);
        std::exit(1);
    }
    close(fd);
    model_path = name;
    model_bytes = static_cast<long long>(b.size());
}

double wall_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts MB per second for the table; keeps the best of the runs, since on a
// shared machine every disturbance only slows a run down.
void record_rate(benchmark::State &state, int reader, double start)
{
    double seconds = wall_seconds() - start;
    double mb = static_cast<double>(model_bytes) / 1e6;
    state.counters["MB_per_s"] =
        benchmark::Counter(mb, benchmark::Counter::kIsIterationInvariantRate);
    if (seconds >= 0.02)
        rates[reader] = std::max(rates[reader], mb * static_cast<double>(state.iterations()) / seconds);
}

void BM_load_model(benchmark::State &state)
{
    double start = wall_seconds();
    for (auto _ : state) {
        polygon_model m;
        if (load_model(&m, model_path.c_str()) != LOAD_OK) {
            state.SkipWithError("the model did not load");
            return;
        }
        benchmark::DoNotOptimize(m.polygons);
        free_polygon_model(&m);
    }
    record_rate(state, LOAD_MODEL, start);
}

void BM_fread_blocks(benchmark::State &state)
{
    static unsigned char block[65536];
    double start = wall_seconds();
    for (auto _ : state) {
        std::FILE *f = std::fopen(model_path.c_str(), "rb");
        std::size_t total = 0, n;
        while ((n = std::fread(block, 1, sizeof block, f)) > 0)
            total += n + block[0];
        benchmark::DoNotOptimize(total);
        std::fclose(f);
    }
    record_rate(state, FREAD_BLOCKS, start);
}

void BM_fgetc_bytes(benchmark::State &state)
{
    double start = wall_seconds();
    for (auto _ : state) {
        std::FILE *f = std::fopen(model_path.c_str(), "rb");
        unsigned total = 0;
        int c;
        while ((c = std::fgetc(f)) != EOF)
            total += static_cast<unsigned>(c);
        benchmark::DoNotOptimize(total);
        std::fclose(f);
    }
    record_rate(state, FGETC_BYTES, start);
}

} // namespace

BENCHMARK(BM_load_model)->Name("load_model")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_fread_blocks)->Name("fread_64k")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_fgetc_bytes)->Name("fgetc")->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char **argv)
{
    install_allegro(SYSTEM_NONE, &errno, atexit);
    write_model();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(model_path.c_str());

    std::printf("\nmodel file: %lld bytes (%d vertices, %d triangles)\n", model_bytes,
                GRID * GRID, 2 * (GRID - 1) * (GRID - 1));
    for (int r = 0; r < NUM_READERS; r++)
        if (rates[r] > 0)
            std::printf("%-12s %8.1f MB/s  %8.1f ms per 10 MB\n", READER_NAMES[r], rates[r],
                        1e4 / rates[r]);
    if (rates[LOAD_MODEL] > 0 && rates[FREAD_BLOCKS] > 0 && rates[FGETC_BYTES] > 0)
        std::printf("load_model / fread_64k time ratio %.2f, load_model / fgetc time ratio %.2f\n",
                    rates[FREAD_BLOCKS] / rates[LOAD_MODEL],
                    rates[FGETC_BYTES] / rates[LOAD_MODEL]);
    return 0;
}
