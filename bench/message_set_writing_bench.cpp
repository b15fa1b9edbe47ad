// Writing a message set, as a client does: the session manager makes the set, the client
// appends 1,000 CustomerAdd requests (a name, a billing address, a phone, an e-mail address
// and notes, some with markup characters and non-ASCII letters) and asks for ToXMLString.
//
//   BareUtf16Append      the same document appended piece by piece (tags, values escaped
//                        beforehand, line ends) to a std::u16string: what producing this UTF-16
//                        text costs when nothing is decided, escaped or converted
//   ToXMLString          IMsgSetRequest::ToXMLString of the filled set: reading every value
//                        object, escaping, writing the document and handing it out as a new
//                        BSTR (the conversion of the written text to UTF-16 included; the
//                        client's own texts were put into the objects before timing)
//   ToXMLStringOneRequest  the same for a set with a single request: the fixed cost of a call
//                        (the DOCTYPE setting, looked up in a registry that holds the module's
//                        registration; the document's start and end)
//
// Both paths produce the same text (checked before timing). `--once` runs each path twice
// without timing, for callgrind (see message_set_writing_instructions.sh, which prints the
// instruction ratio).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "com/activation.h"
#include "com/bstr.h"
#include "com/object.h"
#include "kvfc1/client.h"
#include "kvfc1/text.h"
#include "ratio_reporter.h"
#include "session_manager.h"
#include "text/utf.h"

KVCOM_DEFINE_MODULE(nullptr)

namespace bench {

using kvcom::Bstr;
using kvcom::ComPtr;

constexpr int kRequests = 1000;

struct Customer {
  std::string name, addr1, city, state, postal_code, phone, email, notes;
};

Customer MakeCustomer(int i) {
  static const char* const kCities[] = {"Springfield", "Montr\xC3\xA9" "al", "S\xC3\xA3o Paulo", "Oslo",
                                        "Z\xC3\xBCrich"};
  const std::string n = std::to_string(i);
  Customer c;
  c.name = (i % 7 == 0) ? "Smith & Sons " + n : "Customer " + n;
  c.addr1 = n + " Main Street";
  c.city = kCities[i % 5];
  c.state = "CA";
  c.postal_code = std::to_string(90000 + i);
  c.phone = "555-01" + std::to_string(i % 100);
  c.email = "customer" + n + "@example.invalid";
  c.notes = "Prefers delivery before noon; invoices go to the accounts department, attention of the "
            "office manager. Customer since 2004, number " + n + ".";
  if (i % 3 == 0) c.notes += " Terms <net 30> agreed by phone.";
  return c;
}

void Put(IKVStringType* value, const std::string& text) {
  const Bstr b = Bstr::FromUtf8(text);
  value->SetValue(b);
  value->Release();
}

void Fill(IMsgSetRequest* set, int count) {
  for (int i = 0; i < count; ++i) {
    const Customer c = MakeCustomer(i);
    ComPtr<ICustomerAdd> add;
    set->AppendCustomerAddRq(add.GetAddressOf());
    IKVStringType* value = nullptr;
    add->get_Name(&value);
    Put(value, c.name);
    ComPtr<IAddress> address;
    add->get_BillAddress(address.GetAddressOf());
    address->get_Addr1(&value);
    Put(value, c.addr1);
    address->get_City(&value);
    Put(value, c.city);
    address->get_State(&value);
    Put(value, c.state);
    address->get_PostalCode(&value);
    Put(value, c.postal_code);
    add->get_Phone(&value);
    Put(value, c.phone);
    add->get_Email(&value);
    Put(value, c.email);
    add->get_Notes(&value);
    Put(value, c.notes);
  }
}

// The document's pieces in UTF-16, values escaped beforehand.
struct Pieces {
  struct Request {
    std::u16string id, name, addr1, city, state, postal_code, phone, email, notes;
  };
  std::vector<Request> requests;
};

const Pieces& DocumentPieces() {
  static const Pieces pieces = [] {
    Pieces p;
    const auto w = [](const std::string& text) { return kvtext::Utf8ToUtf16(kvfc1::EscapeXML(text)); };
    for (int i = 0; i < kRequests; ++i) {
      const Customer c = MakeCustomer(i);
      p.requests.push_back({kvtext::Widen(std::to_string(i)), w(c.name), w(c.addr1), w(c.city), w(c.state),
                            w(c.postal_code), w(c.phone), w(c.email), w(c.notes)});
    }
    return p;
  }();
  return pieces;
}

void Element(std::u16string& out, std::u16string_view name, const std::u16string& value) {
  out += u'<';
  out += name;
  out += u'>';
  out += value;
  out += u"</";
  out += name;
  out += u">\r\n";
}

[[gnu::noinline]] std::u16string BareUtf16Append() {
  std::u16string out = u"<?xml version=\"1.0\" ?>\r\n"
                       u"<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.1//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n"
                       u"<KVXML>\r\n<KVXMLMsgsRq onError = \"stopOnError\">\r\n";
  for (const Pieces::Request& r : DocumentPieces().requests) {
    out += u"<CustomerAddRq requestID = \"";
    out += r.id;
    out += u"\">\r\n<CustomerAdd>\r\n";
    Element(out, u"Name", r.name);
    out += u"<BillAddress>\r\n";
    Element(out, u"Addr1", r.addr1);
    Element(out, u"City", r.city);
    Element(out, u"State", r.state);
    Element(out, u"PostalCode", r.postal_code);
    out += u"</BillAddress>\r\n";
    Element(out, u"Phone", r.phone);
    Element(out, u"Email", r.email);
    Element(out, u"Notes", r.notes);
    out += u"</CustomerAdd>\r\n</CustomerAddRq>\r\n";
  }
  out += u"</KVXMLMsgsRq>\r\n</KVXML>\r\n";
  return out;
}

// A session manager and a filled set, made through the public interfaces.
struct Client {
  explicit Client(int requests) {
    manager = kvcom::Adopt(static_cast<IKVSessionManager*>(kvfc1::CKVSessionManager::CreateRaw()));
    manager->CreateMsgSetRequest(1, 1, set.GetAddressOf());
    ComPtr<IAttributesRqSet> attributes;
    set->get_Attributes(attributes.GetAddressOf());
    attributes->put_OnError(roeStop);
    Fill(set.Get(), requests);
  }
  [[gnu::noinline]] Bstr ToXMLString() const {
    Bstr text;
    set->ToXMLString(text.Out());
    return text;
  }
  ComPtr<IKVSessionManager> manager;
  ComPtr<IMsgSetRequest> set;
};

void BM_BareUtf16Append(benchmark::State& state) {
  std::size_t units = 0;
  for (auto _ : state) {
    std::u16string text = BareUtf16Append();
    units = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units * 2));
}

void BM_ToXMLString(benchmark::State& state) {
  const Client client(kRequests);
  std::size_t units = 0;
  for (auto _ : state) {
    Bstr text = client.ToXMLString();
    units = text.Length();
    benchmark::DoNotOptimize(text.Get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * units * 2));
}

void BM_ToXMLStringOneRequest(benchmark::State& state) {
  const Client client(1);
  for (auto _ : state) {
    Bstr text = client.ToXMLString();
    benchmark::DoNotOptimize(text.Get());
  }
}

// Each path twice, untimed. Made before, as the timed runs have them: the values' escaped
// pieces and the DOCTYPE setting's first reading (a call outside Client::ToXMLString).
int RunOnce() {
  const Client client(kRequests);
  DocumentPieces();
  Bstr warm;
  client.set->ToXMLString(warm.Out());
  bool same = true;
  for (int i = 0; i < 2; ++i) {
    const std::u16string bare = BareUtf16Append();
    same = client.ToXMLString().View() == bare && same;
  }
  if (!same) std::fprintf(stderr, "ToXMLString and the bare append do not give the same document\n");
  return same ? 0 : 1;
}

BENCHMARK(BM_BareUtf16Append)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToXMLString)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToXMLStringOneRequest)->Unit(benchmark::kMicrosecond);

}  // namespace bench

int main(int argc, char** argv) {
  bench::FixAllocatorThresholds();
  // A registry of the run's own with the module's registration (as a client's registry holds
  // it) and without the DOCTYPE setting: the default identifier is written.
  char folder[] = "/tmp/kvbench.XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  ::setenv("KVCOM_REGISTRY", (std::string(folder) + "/registry").c_str(), 1);
  int status = 0;
  {
    kvcom::ComInit com;
    if (FAILED(kvcom::RegisterServerModule(KVFC1_PATH, true))) {
      std::fprintf(stderr, "the module could not be registered\n");
      return 1;
    }
    if (argc == 2 && std::string_view(argv[1]) == "--once") {
      status = bench::RunOnce();
    } else if (const std::u16string bare = bench::BareUtf16Append();
               bench::Client(bench::kRequests).ToXMLString().View() != bare) {
      std::fprintf(stderr, "ToXMLString and the bare append do not give the same document\n");
      status = 1;
    } else {
      std::printf("document: %zu UTF-16 units, %d requests\n", bare.size(), bench::kRequests);
      bench::RatioReporter reporter;
      if (!bench::RunBenchmarks(argc, argv, reporter)) {
        status = 1;
      } else {
        reporter.PrintRatios("BM_BareUtf16Append", {"BM_ToXMLString"}, "the bare UTF-16 append");
        const bench::Client client(bench::kRequests);
        bench::PrintAlternatingRatio("BM_ToXMLString against BM_BareUtf16Append", 50,
                                     [] { benchmark::DoNotOptimize(bench::BareUtf16Append()); },
                                     [&] { benchmark::DoNotOptimize(client.ToXMLString()); });
        const auto one = reporter.CpuTimes().find("BM_ToXMLStringOneRequest");
        if (one != reporter.CpuTimes().end())
          std::printf("BM_ToXMLStringOneRequest: %.1f microseconds\n", one->second);
      }
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}
