// Writing a large kvXML request document.
//
//   BareAppend        the same document appended to a std::string from text escaped beforehand:
//                     what writing costs when nothing is decided and nothing is escaped
//   XMLBuilder        the writer, escaping as it goes
//   ObjectModelToXML  the same content held in objects of the model (aggregates with value
//                     children on the table-driven base) and written through ToXML
//
// All three produce the same bytes (checked before timing). The program prints each path's
// throughput relative to the bare append.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/object.h"
#include "kvfc1/core_base.h"
#include "kvfc1/tags.h"
#include "kvfc1/text.h"
#include "kvfc1/values.h"
#include "kvfc1/xml_builder.h"

// Builds one fixed set of address records on first use and writes it along three paths that share
// it through Records(). Escaped copies come from MakeRecords and model objects from MakeObjects,
// so neither cost falls inside a timed loop. main compares the three texts, runs the benchmarks
// through RatioReporter and then divides the times it kept, looking them up by benchmark name. The
// small model class at the top exists so that the object path has something to write; its child
// table decides which index belongs to which tag.
KVCOM_DEFINE_MODULE(nullptr)

// ---- a small class of the model: the address (seven strings) ------------------------------

struct IBenchAddress : IKVBase {
  // The index is a position in kAddressChildren, 0 for Addr1 up to 6 for Country. The caller owns
  // the reference it receives and has to release it, as MakeObjects does.
  virtual HRESULT Child(std::size_t index, IKVStringType** out) = 0;
};
KVCOM_INTERFACE(IBenchAddress, IKVBase, kvcom::ProjectGuid("iid:bench:IBenchAddress"));
namespace bench {
const kvcom::DispInterface kDispIBenchAddress{"IBenchAddress", kvcom::IidOf<IBenchAddress>(), "IBenchAddress Interface",
                                              &kvfc1::kDispIKVBase, nullptr, 0};
}
KVCOM_DISPATCH_TABLE(IBenchAddress, bench::kDispIBenchAddress);

namespace bench {

using kvfc1::ChildInfo;
using kvfc1::ChildKind;
namespace tag = kvfc1::tag;

// The 7 goes with the seven entries of kAddressChildren and the seven values of a Record.
class Address final : public kvfc1::Aggregate<Address, IBenchAddress, 7> {
 public:
  Address();
  HRESULT Child(std::size_t index, IKVStringType** out) override { return GetChild(index, out); }
};

constexpr auto kString = &kvfc1::CreateChild<&kvfc1::CKVStringType::Create>;
// The order is shared with kFieldNames and Record::values: MakeObjects passes the same f to Child
// that BareAppend uses for the tag name. Moving an entry here alone would put texts under other
// tags, and main's comparison would stop the run.
constexpr ChildInfo kAddressChildren[] = {
    {tag::Addr1, ChildKind::kValue, 0, 41, kString},      {tag::Addr2, ChildKind::kValue, 0, 41, kString},
    {tag::Addr3, ChildKind::kValue, 0, 41, kString},      {tag::City, ChildKind::kValue, 0, 31, kString},
    {tag::State, ChildKind::kValue, 0, 21, kString},      {tag::PostalCode, ChildKind::kValue, 0, 13, kString},
    {tag::Country, ChildKind::kValue, 0, 31, kString},
};
constexpr kvfc1::ClassInfo kAddressInfo{"Address", 349, kvfc1::GroupKind::kElement, kAddressChildren};
// Defined out of the class because kAddressInfo is declared only after it.
Address::Address() : Aggregate(kAddressInfo) {}

// ---- the document -------------------------------------------------------------------------

constexpr int kRecords = 20000;
const char* const kFieldNames[] = {"Addr1", "Addr2", "Addr3", "City", "State", "PostalCode", "Country"};

// Both arrays use the index of kFieldNames: values holds the raw UTF-8 text, escaped the same text
// ready for BareAppend.
struct Record {
  std::string values[7];
  std::string escaped[7];
};

// The contents depend only on i, so every run writes the same document. Record 4, for example,
// gets streets[4], "Suite 104", cities[4], "10004" and "Country 4". The streets include markup
// characters and non-ASCII letters, so the escaping paths have real work to do.
std::vector<Record> MakeRecords() {
  const char* const streets[] = {"1200 Main Street", "Rue de l'\xC3\x89glise 4", "Smith & Sons Yard",
                                 "Kj\xC3\xB8pmannsgata 12", "<Unit 7> Dock Road"};
  const char* const cities[] = {"Springfield", "Montr\xC3\xA9" "al", "S\xC3\xA3o Paulo", "Oslo", "Z\xC3\xBCrich"};
  std::vector<Record> records(kRecords);
  for (int i = 0; i < kRecords; ++i) {
    Record& r = records[static_cast<std::size_t>(i)];
    r.values[0] = streets[i % 5];
    r.values[1] = "Suite " + std::to_string(100 + i % 900);
    r.values[2] = (i % 3 == 0) ? "c/o \"Accounts\"" : "";
    r.values[3] = cities[i % 5];
    r.values[4] = "ST";
    r.values[5] = std::to_string(10000 + i);
    r.values[6] = "Country " + std::to_string(i % 40);
    for (int f = 0; f < 7; ++f) r.escaped[f] = kvfc1::EscapeXML(r.values[f]);
  }
  return records;
}

// The static is filled on the first call, which main makes before any timing; later calls return
// the same vector.
const std::vector<Record>& Records() {
  static const std::vector<Record> records = MakeRecords();
  return records;
}

// Taken from a builder made with the same arguments as in the other two paths, so the bare text
// starts with the same bytes.
const std::string& Header() {
  static const std::string header = kvfc1::XMLBuilder(1, 1).TakeText();
  return header;
}

// Nothing is reserved, so the string's growth is part of the measured time.
std::string BareAppend() {
  std::string out = Header();
  out += "<KVXML>\r\n<KVXMLMsgsRq onError = \"stopOnError\">\r\n";
  for (const Record& r : Records()) {
    out += "<ShipAddress>\r\n";
    for (int f = 0; f < 7; ++f) {
      // Empty values get no element. WithBuilder and MakeObjects make the same test; the three
      // texts agree only if all of them do.
      if (r.values[f].empty()) continue;
      out += '<';
      out += kFieldNames[f];
      out += '>';
      out += r.escaped[f];
      out += "</";
      out += kFieldNames[f];
      out += ">\r\n";
    }
    out += "</ShipAddress>\r\n";
  }
  out += "</KVXMLMsgsRq>\r\n</KVXML>\r\n";
  return out;
}

std::string WithBuilder() {
  kvfc1::XMLBuilder b(1, 1);
  b.OpenAggregate("KVXML");
  b.OpenAggregate("KVXMLMsgsRq");
  // Has to follow the opening of its aggregate directly, since an attribute belongs in the start
  // tag, before any child.
  b.WriteAttribute("onError", "stopOnError");
  for (const Record& r : Records()) {
    b.OpenAggregate("ShipAddress");
    for (int f = 0; f < 7; ++f)
      if (!r.values[f].empty()) b.WriteElement(kFieldNames[f], r.values[f]);
    b.CloseAggregate("ShipAddress");
  }
  b.CloseAggregate("KVXMLMsgsRq");
  b.CloseAggregate("KVXML");
  return b.TakeText();
}

// Adopt takes over the reference that Create hands out, while the one from Child is released by
// hand once the text is set.
std::vector<kvcom::ComPtr<IBenchAddress>> MakeObjects() {
  std::vector<kvcom::ComPtr<IBenchAddress>> objects;
  for (const Record& r : Records()) {
    IBenchAddress* raw = nullptr;
    Address::Create(&raw, true, nullptr);
    auto object = kvcom::Adopt(raw);
    for (std::size_t f = 0; f < 7; ++f) {
      if (r.values[f].empty()) continue;
      IKVStringType* value = nullptr;
      object->Child(f, &value);
      kvcom::Bstr text = kvcom::Bstr::FromUtf8(r.values[f]);
      value->SetValue(text);
      value->Release();
    }
    objects.push_back(object);
  }
  return objects;
}

// The objects are only read, so one set serves every iteration. The element name comes from this
// call, not from the class's own name.
std::string WithObjectModel(const std::vector<kvcom::ComPtr<IBenchAddress>>& objects) {
  kvfc1::XMLBuilder b(1, 1);
  b.OpenAggregate("KVXML");
  b.OpenAggregate("KVXMLMsgsRq");
  b.WriteAttribute("onError", "stopOnError");
  for (const auto& object : objects) kvfc1::AsXMLBuildable(object.Get())->ToXML("ShipAddress", b);
  b.CloseAggregate("KVXMLMsgsRq");
  b.CloseAggregate("KVXML");
  return b.TakeText();
}

void BM_BareAppend(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = BareAppend();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_XMLBuilder(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = WithBuilder();
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The objects are made before the loop, so only writing them is timed.
void BM_ObjectModelToXML(benchmark::State& state) {
  const auto objects = MakeObjects();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = WithObjectModel(objects);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

BENCHMARK(BM_BareAppend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectModelToXML)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Rows such as the mean or median of repetitions are left out, and with repetitions the last one
  // overwrites the earlier ones. The base call still prints the usual table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        seconds_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, double>& Seconds() const { return seconds_; }

 private:
  // Times are in each benchmark's own unit, milliseconds for all three here, so the unit cancels
  // out in the ratios.
  std::map<std::string, double> seconds_;
};

}  // namespace bench

int main(int argc, char** argv) {
  // Documents of a few megabytes sit right at glibc's adaptive mmap threshold: depending on the
  // exact growth steps a path would get fresh pages from the kernel on every iteration while
  // another reuses the heap. Fixed thresholds give every path the same allocator.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  // Up to 256 MiB freed at the top of the heap stays with the process, so the next iteration can
  // reuse it.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const std::string bare = bench::BareAppend();
  const auto objects = bench::MakeObjects();
  if (bench::WithBuilder() != bare || bench::WithObjectModel(objects) != bare) {
    std::fprintf(stderr, "the three paths do not write the same document\n");
    return 1;
  }
  std::printf("document: %zu bytes, %d records\n", bare.size(), bench::kRecords);

  // Removes the flags the library knows from argc and argv; whatever remains is reported as an
  // error.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& t = reporter.Seconds();
  const auto base = t.find("BM_BareAppend");
  // A benchmark filter can leave out the bare path; there is then nothing to divide by, which is
  // not a failure.
  if (base == t.end()) return 0;
  for (const char* name : {"BM_XMLBuilder", "BM_ObjectModelToXML"}) {
    const auto it = t.find(name);
    if (it == t.end()) continue;
    // With 10 ms for the bare append and 25 ms for a path, this prints 2.50x and 40%.
    std::printf("%s: %.2fx the time of the bare append (%.0f%% of its throughput)\n", name,
                it->second / base->second, 100.0 * base->second / it->second);
  }
  return 0;
}
