// 200 entries appended through the persistent log to a log just under its
// 10 MiB cap, side by side with 200 bare write + fsync appends of the same
// lines to a file of the same size. The log checks the size on the open file
// and reads only when over the cap, so it should stay within 1.5x.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCHMARKS=ON
//   ninja -C build/bench PersistentSessionLog_bench && build/bench/VeskDivezerava/core/bench/PersistentSessionLog_bench

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "VeskDivezerava/core/PersistentSessionLogStore.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace {

using vesk::PersistentSessionLogStore;

constexpr int entries = 200;
const vesk::Date instant = vesk::Date::fromUnixSeconds(1738316467.123);

// A file of about 10 MiB less room for the entries, so no trim happens.
void fill(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string line(99, 'x');
    for (std::size_t written = 0; written + 100 < PersistentSessionLogStore::capBytes - entries * 200; written += 100)
        out << line << '\n';
}

void PersistentLogAppend(benchmark::State& state) {
    vesk::testing::TemporaryDirectory folder;
    PersistentSessionLogStore store(folder.path());
    std::filesystem::create_directories(folder.file("VESK Davurero"));
    for (auto _ : state) {
        state.PauseTiming();
        fill(store.fileURL());
        state.ResumeTiming();
        for (int i = 0; i < entries; ++i) store.append(instant, "REQUEST", "Divezerava sent a controlled Helper request.");
    }
}

void BareWriteAndSync(benchmark::State& state) {
    vesk::testing::TemporaryDirectory folder;
    const std::string path = folder.file("bare.log");
    const std::string line =
        PersistentSessionLogStore::formatLine(instant, "REQUEST", "Divezerava sent a controlled Helper request.");
    for (auto _ : state) {
        state.PauseTiming();
        fill(path);
        state.ResumeTiming();
        for (int i = 0; i < entries; ++i) {
            const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND);
            if (::write(descriptor, line.data(), line.size()) < 0) state.SkipWithError("write failed");
            ::fsync(descriptor);
            ::close(descriptor);
        }
    }
}

BENCHMARK(PersistentLogAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BareWriteAndSync)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
