// Reading a customer-query response of 10,000 records, as a client does it.
//
//   BareSaxPass    Xerces' SAX 1 parser with empty handlers over the same UTF-16 text: what
//                  reading costs before anything is decided or kept
//   ReadResponse   the session manager's ToMsgSetResponse on the text as a BSTR, then the
//                  customer list of the one response and every record's Name read through
//                  GetAt, get_Name and GetValue (each BSTR freed), then everything released
//
// The program prints ReadResponse's processor time relative to the bare pass, and the memory
// the response holds per record: everything allocated while it is read and still held until it
// is released (any copy of the document included), against the document's UTF-16 text per
// record. `--once` runs each path twice without timing, for callgrind (see
// response_reading_instructions.sh, which prints the instruction ratio).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include "com/bstr.h"
#include "com/object.h"
#include "kvfc1/interfaces.h"
#include "ratio_reporter.h"
#include "session_manager.h"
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

void BarePassInit() {
  static std::once_flag once;
  std::call_once(once, [] { xercesc::XMLPlatformUtils::Initialize(); });
}

[[gnu::noinline]] void BarePass(const std::u16string& text) {
  xercesc::HandlerBase handlers;
  xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size() * 2, u"bench", false);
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

kvcom::ComPtr<IKVSessionManager> SessionManager() {
  IKVSessionManager* raw = kvfc1::CKVSessionManager::CreateRaw();
  return kvcom::Adopt(raw);
}

// The customer list of the response's first answer, null when anything is missing.
kvcom::ComPtr<ICustomerRetList> Customers(IMsgSetResponse* set) {
  kvcom::ComPtr<IResponseList> list;
  kvcom::ComPtr<IResponse> response;
  kvcom::ComPtr<IKVBase> detail;
  kvcom::ComPtr<ICustomerRetList> customers;
  if (FAILED(set->get_ResponseList(list.GetAddressOf())) || !list ||
      FAILED(list->GetAt(0, response.GetAddressOf())) || !response ||
      FAILED(response->get_Detail(detail.GetAddressOf())) || !detail)
    return customers;
  detail.As(&customers);
  return customers;
}

// Every record's Name, read as a client reads it; the number of names read.
long TouchNames(ICustomerRetList* customers) {
  LONG count = 0;
  customers->Count(&count);
  long names = 0;
  for (LONG i = 0; i < count; ++i) {
    kvcom::ComPtr<ICustomerRet> record;
    kvcom::ComPtr<IKVStringType> name;
    BSTR value = nullptr;
    if (FAILED(customers->GetAt(i, record.GetAddressOf())) || FAILED(record->get_Name(name.GetAddressOf())) ||
        !name || FAILED(name->GetValue(&value)))
      continue;
    names += SysStringLen(value) > 0;
    SysFreeString(value);
  }
  return names;
}

kvcom::ComPtr<IMsgSetResponse> Read(IKVSessionManager* manager, BSTR text) {
  IMsgSetResponse* raw = nullptr;
  if (FAILED(manager->ToMsgSetResponse(text, 1, 1, &raw))) return {};
  return kvcom::Adopt(raw);
}

// The whole client path; the number of names read (kRecords when all went well).
[[gnu::noinline]] long ReadResponse(IKVSessionManager* manager, BSTR text) {
  const auto set = Read(manager, text);
  if (!set) return -1;
  const auto customers = Customers(set.Get());
  return customers ? TouchNames(customers.Get()) : -1;
}

void BM_BareSaxPass(benchmark::State& state) {
  BarePassInit();
  const std::u16string& text = Text();
  for (auto _ : state) BarePass(text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size() * 2));
}

void BM_ReadResponse(benchmark::State& state) {
  const kvcom::Bstr text(Text());
  const auto manager = SessionManager();
  for (auto _ : state) {
    if (ReadResponse(manager.Get(), text.Get()) != kRecords) {
      state.SkipWithError("the response did not read");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Text().size() * 2));
}

BENCHMARK(BM_BareSaxPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadResponse)->Unit(benchmark::kMillisecond);

// Bytes held per record while the client holds the response: after reading (names not yet
// touched) and after every Name was read.
struct Held {
  double read = -1;
  double touched = -1;
};

Held BytesPerRecord() {
  const kvcom::Bstr text(Text());
  const auto manager = SessionManager();
  Held held;
  const auto before = mallinfo2().uordblks;
  auto set = Read(manager.Get(), text.Get());
  if (!set) return held;
  held.read = static_cast<double>(mallinfo2().uordblks - before) / kRecords;
  if (const auto customers = Customers(set.Get()); customers && TouchNames(customers.Get()) == kRecords)
    held.touched = static_cast<double>(mallinfo2().uordblks - before) / kRecords;
  return held;
}

int RunOnce() {
  BarePassInit();
  const kvcom::Bstr text(Text());
  const auto manager = SessionManager();
  for (int i = 0; i < 2; ++i) {
    BarePass(Text());
    if (ReadResponse(manager.Get(), text.Get()) != kRecords) return 1;
  }
  return 0;
}

}  // namespace bench

int main(int argc, char** argv) {
  bench::FixAllocatorThresholds();
  if (argc == 2 && std::string_view(argv[1]) == "--once") return bench::RunOnce();
  const double text_per_record = static_cast<double>(bench::Text().size() * 2) / bench::kRecords;
  std::printf("document: %zu UTF-16 units, %d records, %.0f bytes of UTF-16 text per record\n", bench::Text().size(),
              bench::kRecords, text_per_record);
  bench::RatioReporter reporter;
  if (!bench::RunBenchmarks(argc, argv, reporter)) return 1;
  reporter.PrintRatios("BM_BareSaxPass", {"BM_ReadResponse"}, "the bare SAX pass");
  {
    const kvcom::Bstr text(bench::Text());
    const auto manager = bench::SessionManager();
    bench::PrintAlternatingRatio("BM_ReadResponse against BM_BareSaxPass", 15, [] { bench::BarePass(bench::Text()); },
                                 [&] { bench::ReadResponse(manager.Get(), text.Get()); });
  }
  const bench::Held held = bench::BytesPerRecord();
  std::printf("memory held per record, everything the response holds: %.0f bytes after reading (%.2fx the text), "
              "%.0f bytes once every Name was read (%.2fx)\n",
              held.read, held.read / text_per_record, held.touched, held.touched / text_per_record);
  return 0;
}
