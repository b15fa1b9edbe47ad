// Converting text between UTF-8 and UTF-16 BSTRs, as the library does for every document and
// value it hands over (Bstr::FromUtf8, kvcom::BstrToUtf8).
//
//   Copy          memcpy of the larger side's bytes (the UTF-16 text) into a fresh buffer:
//                 memory speed, the bare reference
//   FromUtf8      UTF-8 text to a new BSTR (counting, allocation and conversion)
//   ToUtf8        a BSTR to a new std::string
//
// Each runs on two texts of about 1 MB: ASCII (what the request writer produces) and prose
// with about one non-ASCII letter in twenty.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "com/bstr.h"
#include "com/object.h"
#include "ratio_reporter.h"
#include "text/utf.h"

KVCOM_DEFINE_MODULE(nullptr)

namespace bench {

std::string MakeText(bool ascii_only) {
  const std::string sentence =
      ascii_only ? "<Notes>Prefers delivery before noon; invoices to the accounts department.</Notes>\r\n"
                 : "Fa\xC3\xA7" "ade r\xC3\xA9novation \xC3\xA0 Montr\xC3\xA9" "al, Stra\xC3\x9F" "e 5 in Z\xC3\xBC"
                   "rich, 20 \xE2\x82\xAC.\r\n";
  std::string text;
  while (text.size() < (1 << 20)) text += sentence;
  return text;
}

const std::string& Text(bool ascii_only) {
  static const std::string ascii = MakeText(true);
  static const std::string mixed = MakeText(false);
  return ascii_only ? ascii : mixed;
}

void BM_Copy(benchmark::State& state) {
  const std::u16string wide = kvtext::Utf8ToUtf16(Text(state.range(0) != 0));
  const std::size_t bytes = wide.size() * 2;
  for (auto _ : state) {
    std::unique_ptr<char[]> copy(new char[bytes]);
    std::memcpy(copy.get(), wide.data(), bytes);
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_FromUtf8(benchmark::State& state) {
  const std::string& text = Text(state.range(0) != 0);
  for (auto _ : state) {
    kvcom::Bstr b = kvcom::Bstr::FromUtf8(text);
    benchmark::DoNotOptimize(b.Get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ToUtf8(benchmark::State& state) {
  const kvcom::Bstr b = kvcom::Bstr::FromUtf8(Text(state.range(0) != 0));
  for (auto _ : state) {
    std::string text = kvcom::BstrToUtf8(b);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.Length() * 2));
}

// Argument 1: the ASCII text; 0: the mixed one.
BENCHMARK(BM_Copy)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromUtf8)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToUtf8)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace bench

int main(int argc, char** argv) {
  bench::FixAllocatorThresholds();
  bench::RatioReporter reporter;
  if (!bench::RunBenchmarks(argc, argv, reporter)) return 1;
  for (const char* text : {"/1", "/0"}) {
    const std::string base = std::string("BM_Copy") + text;
    const std::string from = std::string("BM_FromUtf8") + text;
    const std::string to = std::string("BM_ToUtf8") + text;
    std::printf("%s text:\n", text[1] == '1' ? "ASCII" : "mixed");
    reporter.PrintRatios(base.c_str(), {from.c_str(), to.c_str()}, "copying the UTF-16 bytes");
  }
  return 0;
}
