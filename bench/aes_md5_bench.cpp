// Throughput of the stream cipher and the digest. The cipher is measured at
// the call sizes it meets: single bytes (serial data trickling in), small
// packets and large blocks.
#include "mAesStream.h"
#include "mMD5.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

void BM_AesStreamProcess(benchmark::State& state)
{
    const std::size_t callSize = static_cast<std::size_t>(state.range(0));
    const std::uint8_t key[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                  0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    mAesStream stream(key, mAesStream::kEncrypt);
    std::vector<std::uint8_t> buffer(callSize, 0xA5);
    for (auto _ : state) {
        stream.Process(buffer.data(), buffer.size(), buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(callSize));
}
BENCHMARK(BM_AesStreamProcess)->Arg(1)->Arg(64)->Arg(4096);

void BM_MD5Update(benchmark::State& state)
{
    const std::int32_t callSize = static_cast<std::int32_t>(state.range(0));
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(callSize), 0x5A);
    mMD5 md5;
    for (auto _ : state) {
        md5.Update(buffer.data(), callSize);
        benchmark::ClobberMemory();
    }
    std::uint8_t digest[16];
    md5.Final(digest);
    benchmark::DoNotOptimize(digest);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * callSize);
}
BENCHMARK(BM_MD5Update)->Arg(64)->Arg(4096);

// The whole use: a short pass phrase turned into a key.
void BM_MD5DigestOfPassPhrase(benchmark::State& state)
{
    for (auto _ : state) {
        auto key = mMD5::Digest("a pass phrase of ordinary length");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_MD5DigestOfPassPhrase);

} // namespace

BENCHMARK_MAIN();
