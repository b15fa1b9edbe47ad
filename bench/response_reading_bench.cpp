// Reading a customer-query response of 10,000 records.
//
//   BareSaxPass     Xerces' SAX 1 parser with empty handlers over the same UTF-16 bytes: what
//                   reading costs before anything is decided or kept
//   ParseResponse   the library's reader: the response objects and one typed record per
//                   CustomerRet, with every value child filled
//
// The program prints the reader's time relative to the bare pass and the memory the parsed
// response holds per record.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "com/bstr.h"
#include "com/object.h"
#include "responses.h"
#include "text/utf.h"

KVCOM_DEFINE_MODULE(nullptr)

namespace bench {

constexpr int kRecords = 10000;

std::u16string Document() {
  std::string d = "<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
                  "<CustomerQueryRs requestID=\"0\" statusCode=\"0\" statusSeverity=\"Info\" "
                  "statusMessage=\"Status OK\">\r\n";
  for (int i = 0; i < kRecords; ++i) {
    const std::string n = std::to_string(i);
    d += "<CustomerRet>\r\n<ListID>" + n + "-1071506823</ListID>\r\n<TimeCreated>2005-01-05T10:20:30</TimeCreated>\r\n"
         "<TimeModified>2005-01-05T10:20:30</TimeModified>\r\n<EditSequence>1071506823</EditSequence>\r\n"
         "<Name>Customer " + n + "</Name>\r\n<FullName>Customer " + n + ":Job &#233;</FullName>\r\n"
         "<IsActive>true</IsActive>\r\n<Sublevel>1</Sublevel>\r\n"
         "<BillAddress>\r\n<Addr1>" + n + " Main Street</Addr1>\r\n<City>Bayshore</City>\r\n<State>CA</State>\r\n"
         "<PostalCode>94326</PostalCode>\r\n</BillAddress>\r\n<Phone>555-0100</Phone>\r\n"
         "<Balance>1200.50</Balance>\r\n<TotalBalance>1200.50</TotalBalance>\r\n</CustomerRet>\r\n";
  }
  d += "</CustomerQueryRs>\r\n</KVXMLMsgsRs>\r\n</KVXML>\r\n";
  return kvtext::Utf8ToUtf16(d);
}

const std::u16string& Text() {
  static const std::u16string text = Document();
  return text;
}

void BM_BareSaxPass(benchmark::State& state) {
  static std::once_flag once;
  std::call_once(once, [] { xercesc::XMLPlatformUtils::Initialize(); });
  const std::u16string& text = Text();
  xercesc::HandlerBase handlers;
  for (auto _ : state) {
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size() * 2, u"bench",
                                      false);
    source.setEncoding(u"UTF-16LE");
    source.setCopyBufToStream(false);
    xercesc::SAXParser parser;
    parser.setValidationScheme(xercesc::SAXParser::Val_Never);
    parser.setDoNamespaces(false);
    parser.setLoadExternalDTD(false);
    parser.setDocumentHandler(&handlers);
    parser.setErrorHandler(&handlers);
    parser.parse(source);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}

void BM_ParseResponse(benchmark::State& state) {
  const kvcom::Bstr text(Text());
  for (auto _ : state) {
    IMsgSetResponse* response = nullptr;
    if (FAILED(kvfc1::ParseResponse(text, &response, 1, 1)) || !response) {
      state.SkipWithError("the response did not parse");
      break;
    }
    response->Release();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size() * 2));
}

BENCHMARK(BM_BareSaxPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseResponse)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[run.benchmark_name()] = run.GetAdjustedCPUTime();  // steady on a busy machine
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& Seconds() const { return seconds_; }

 private:
  std::map<std::string, double> seconds_;
};

// Bytes the parsed response keeps, per record.
double BytesPerRecord() {
  const kvcom::Bstr text(Text());
  const auto before = mallinfo2().uordblks;
  IMsgSetResponse* response = nullptr;
  if (FAILED(kvfc1::ParseResponse(text, &response, 1, 1)) || !response) return -1;
  const auto after = mallinfo2().uordblks;
  response->Release();
  // The response keeps its own copy of the document text; count it apart.
  const double document = static_cast<double>(Text().size() * 2);
  return (static_cast<double>(after - before) - document) / kRecords;
}

}  // namespace bench

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::printf("document: %zu UTF-16 units, %d records\n", bench::Text().size(), bench::kRecords);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& t = reporter.Seconds();
  const auto bare = t.find("BM_BareSaxPass");
  const auto ours = t.find("BM_ParseResponse");
  if (bare != t.end() && ours != t.end())
    std::printf("ParseResponse: %.2fx the processor time of the bare SAX pass\n", ours->second / bare->second);
  std::printf("memory held per record: %.0f bytes (the document text excluded)\n", bench::BytesPerRecord());
  return 0;
}
