// Core throughput: longdecrypt against a memcpy of the same bytes (the
// baseline of the same run), and the whole start-up load of a large list.
//
//   build/bin/tunelark_core_bench --benchmark_min_time=1
#include "core/Cipher.h"
#include "core/StationList.h"
#include "tools/ListProducer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Enciphers the test data and deciphers it again, so the two sides must use the same key.
constexpr const char* Key = "TulmaxeR53";

// Repeatable printable text: the remainder is 0 to 94, giving characters from ' ' (32) to '~'
// (126). The first are 32, 66, 100 and 39. As 7919 and 95 share no factor, each of the 95
// characters comes once before the pattern repeats.
std::string PlainBytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>(' ' + (i * 7919) % 95);
    }
    return s;
}

void BM_MemcpyBaseline(benchmark::State& state) {
    // Prepared outside the timed loop, and in the same way as for the deciphering benchmark, so
    // both work on the same bytes.
    const std::string cipher =
        tunelark::tools::Encipher(PlainBytes(static_cast<std::size_t>(state.range(0))), Key);
    std::vector<char> out(cipher.size());
    for (auto _ : state) {
        std::memcpy(out.data(), cipher.data(), cipher.size());
        // This and the clobber below keep the compiler from dropping a copy whose result nobody
        // reads.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}
BENCHMARK(BM_MemcpyBaseline)->Arg(1 << 20)->Arg(8 << 20);

void BM_Longdecrypt(benchmark::State& state) {
    const std::string cipher =
        tunelark::tools::Encipher(PlainBytes(static_cast<std::size_t>(state.range(0))), Key);
    for (auto _ : state) {
        // The time includes creating and freeing the result string, while the memcpy baseline
        // reuses its buffer.
        std::string plain = tunelark::longdecrypt(cipher, Key);
        benchmark::DoNotOptimize(plain.data());
    }
    // Counts enciphered bytes, as the baseline does, so the two rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}
BENCHMARK(BM_Longdecrypt)->Arg(1 << 20)->Arg(8 << 20);

// Builds five lines of preamble, one line for each station with its name, stream and page
// separated by the bytes 7C AC 7C, and the closing mark. The number is part of all three fields,
// so no two stations are alike. The text is then enciphered in the form asked for.
std::string GeneratedList(std::size_t stations, tunelark::tools::ListForm form) {
    std::string plain = "Benchmark list\r\nnot read\r\n<b>ad</b>\r\nWERBUNG ENDE\r\nnot read\r\n";
    for (std::size_t i = 0; i < stations; ++i) {
        const std::string n = std::to_string(i);
        plain += "Station number " + n + "\x7C\xAC\x7C" + "http://stream.example.net:8000/live" +
                 n + ".mp3\x7C\xAC\x7C" + "https://www.example.net/station/" + n + "/\r\n";
    }
    plain += "SENDER ENDE";
    return tunelark::tools::EncipherList(plain, Key, form);
}

void LoadAndFill(benchmark::State& state, tunelark::tools::ListForm form) {
    const std::string file = GeneratedList(static_cast<std::size_t>(state.range(0)), form);
    for (auto _ : state) {
        // A new list for each round, so that stations of the round before cannot add to the count.
        // Deciphering, loading and filling are all timed.
        tunelark::StationListData list;
        tunelark::LoadStationList(
            tunelark::DecipherListFile(file, Key), [](std::string_view) {}, list.decrypted,
            list.version, list.Targets());
        // A load that stopped early would otherwise pass for a fast one.
        if (list.names.Count() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("wrong station count");
        }
        benchmark::DoNotOptimize(list.names.Line(list.names.Count() - 1).data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

// The same 100000 stations are loaded in both forms, so the difference between the two results
// comes from the form.
BENCHMARK_CAPTURE(LoadAndFill, Whole, tunelark::tools::ListForm::Whole)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoadAndFill, PerLine, tunelark::tools::ListForm::PerLine)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// Deciphering alone, fed in the pieces the program reads (256 KiB).
void DecipherInPieces(benchmark::State& state, tunelark::tools::ListForm form) {
    const std::string file = GeneratedList(static_cast<std::size_t>(state.range(0)), form);
    constexpr std::size_t Piece = std::size_t{256} << 10;
    for (auto _ : state) {
        std::string text;
        // Belongs to one round: it is given the empty `text` to write to and must be fed in file
        // order, then finished before the text is used.
        tunelark::FileDecipherer decipherer(Key, text, false);
        decipherer.Reserve(file.size(), nullptr);
        for (std::size_t at = 0; at < file.size(); at += Piece) {
            // substr shortens the last piece: 600 KiB would be fed as 256, 256 and 88. The view
            // copies nothing, so cutting adds hardly any time.
            decipherer.Feed(std::string_view(file).substr(at, Piece));
        }
        decipherer.Finish();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK_CAPTURE(DecipherInPieces, Whole, tunelark::tools::ListForm::Whole)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DecipherInPieces, PerLine, tunelark::tools::ListForm::PerLine)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main(), which reads the benchmark options and runs what was registered above.
BENCHMARK_MAIN();
