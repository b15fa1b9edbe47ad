// The hardened XML reader and the company file: loading the demo company, refusing damaged
// or dangerous files, writing atomically, and never losing an addition under the lock.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "company.h"
#include "file/writer_lock.h"
#include "requests.h"
#include "support.h"
#include "testing/bounded_call.h"
#include "testing/other_user.h"
#include "xml.h"

namespace {

using kvxmlrp::Company;
using kvxmlrp::CompanyError;
using kvxmlrp::Doctype;
using kvxmlrp::Kind;
using kvxmlrp::XmlError;
using kvxmlrp_test::TempDir;

// ---- the reader ---------------------------------------------------------------------------

struct RefusedDocument {
  const char* what;
  const char* text;
};

const RefusedDocument kRefusedRequests[] = {
    {"entity expansion bomb",
     "<!DOCTYPE KVXML [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
     "<KVXML>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</KVXML>"},
    {"external entity", "<!DOCTYPE KVXML [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><KVXML>&x;</KVXML>"},
    {"external parameter entity",
     "<!DOCTYPE KVXML [<!ENTITY % p SYSTEM \"file:///etc/hostname\"> %p;]><KVXML/>"},
    {"element declaration", "<!DOCTYPE KVXML [<!ELEMENT KVXML ANY>]><KVXML/>"},
    {"undeclared entity", "<KVXML>&undeclared;</KVXML>"},
    {"not well-formed", "<KVXML><KVXMLMsgsRq></KVXML>"},
    {"no root element", "<?xml version=\"1.0\" ?>"},
};

TEST(XmlReader, RefusesDangerousAndBrokenRequestDocuments) {
  for (const auto& c : kRefusedRequests) {
    SCOPED_TRACE(c.what);
    const std::u16string text(c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_THROW(kvxmlrp::ParseXmlUtf16(text, Doctype::kExternalOnly), XmlError);
  }
}

TEST(XmlReader, NeverLoadsTheExternalDocumentTypeOfARequest) {
  // Were the external subset read, its broken declaration would fail the parse.
  TempDir dir;
  kvxmlrp_test::WriteText(dir.File("evil.dtd"), "<!ENTITY x SYSTEM 'file:///etc/hostname'> <!broken");
  const std::string doc = "<?xml version=\"1.0\" ?>\n<!DOCTYPE KVXML SYSTEM '" + dir.File("evil.dtd") +
                          "'>\n<KVXML><KVXMLMsgsRq/></KVXML>";
  const auto parsed = kvxmlrp::ParseXmlBytes(doc, Doctype::kExternalOnly);
  EXPECT_TRUE(parsed.has_doctype);
  EXPECT_EQ(parsed.doctype_name, "KVXML");
  EXPECT_EQ(parsed.root.name, "KVXML");
  // An entity that only the external subset declares is never resolved: it reads as nothing.
  const std::string uses = "<!DOCTYPE KVXML SYSTEM '" + dir.File("evil.dtd") + "'><KVXML>[&x;]</KVXML>";
  EXPECT_EQ(kvxmlrp::ParseXmlBytes(uses, Doctype::kExternalOnly).root.text, "[]");
}

TEST(XmlReader, RefusesEveryDocumentTypeWhereNoneIsAllowed) {
  EXPECT_THROW(kvxmlrp::ParseXmlBytes("<!DOCTYPE KVCompanyFile SYSTEM 'x.dtd'><KVCompanyFile/>", Doctype::kRefuse),
               XmlError);
  EXPECT_NO_THROW(kvxmlrp::ParseXmlBytes("<KVCompanyFile/>", Doctype::kRefuse));
}

TEST(XmlReader, ReadsUtf16TextWhateverItsDeclarationSays) {
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><KVXML a=\"Caf\u00e9\">Caf\u00e9 &amp; &#233;</KVXML>";
  const auto doc = kvxmlrp::ParseXmlUtf16(text, Doctype::kExternalOnly);
  EXPECT_EQ(*doc.root.Attribute("a"), "Caf\xc3\xa9");
  EXPECT_EQ(doc.root.text, "Caf\xc3\xa9 & \xc3\xa9");
}

TEST(XmlReader, RefusesElementsNestedTooDeeply) {
  std::string deep;
  for (std::size_t i = 0; i < kvxmlrp::kMaxXmlDepth + 1; ++i) deep += "<a>";
  for (std::size_t i = 0; i < kvxmlrp::kMaxXmlDepth + 1; ++i) deep += "</a>";
  EXPECT_THROW(kvxmlrp::ParseXmlBytes(deep, Doctype::kRefuse), XmlError);
}

TEST(XmlEscaping, EscapesMarkupAndOptionallyEverythingBeyondAscii) {
  struct Case {
    std::string in;
    bool attribute, ascii_only;
    std::string out;
  };
  const Case cases[] = {
      {"Smith & Sons <x> \"q\" 'a'", false, true, "Smith &amp; Sons &lt;x&gt; &quot;q&quot; &apos;a&apos;"},
      {"Caf\xc3\xa9:Patio", false, true, "Caf&#233;:Patio"},
      {"Caf\xc3\xa9", false, false, "Caf\xc3\xa9"},
      {"\xf0\x9f\x8c\xbb", false, true, "&#127803;"},
      {"a\r\nb\tc", false, true, "a&#13;\nb\tc"},
      {"a\r\nb\tc", true, true, "a&#13;&#10;b&#9;c"},
      {std::string("x\x01y", 3), false, true, "xy"},
      {"\xe9", false, true, "&#233;"},  // a stray byte is its Latin-1 character
  };
  for (const auto& c : cases) {
    std::string out;
    kvxmlrp::AppendEscaped(c.in, c.attribute, c.ascii_only, out);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// ---- the company file ---------------------------------------------------------------------

std::vector<std::string> FullNames(const Company& c, Kind kind) {
  std::vector<std::string> out;
  for (const auto& r : c.Records(kind)) out.push_back(r.full_name);
  return out;
}

TEST(CompanyFile, LoadsTheDemoCompany) {
  const Company c = Company::Load(kvxmlrp_test::DemoCompanyPath());
  EXPECT_EQ(FullNames(c, Kind::kCustomer),
            (std::vector<std::string>{"Adams", "Adams:Kitchen", "Adams:Patio", "Baker", "Baker:Deck",
                                      "Baker:Deck:Railing", "Bob's Diner", "Bob's Diner:Patio & Deck",
                                      "Caf\xc3\xa9", "Caf\xc3\xa9:Patio", "Smith & Sons", "Smith & Sons:Hedges",
                                      "Holiday", "Vacation", "Zimmer", "Zimmer:Garage"}));
  EXPECT_EQ(FullNames(c, Kind::kPayrollItemWage),
            (std::vector<std::string>{"Hourly Regular Rate", "Overtime Hourly Rate", "Vacation", "Holiday",
                                      "Office Salary"}));
  const auto* railing = c.FindByFullName(Kind::kCustomer, "baker:deck:RAILING");
  ASSERT_NE(railing, nullptr);
  EXPECT_EQ(railing->sublevel, 2);
  EXPECT_EQ(c.Records(Kind::kCustomer)[static_cast<std::size_t>(railing->parent)].full_name, "Baker:Deck");
  EXPECT_FALSE(c.FindByFullName(Kind::kCustomer, "Zimmer:Garage")->IsActive());
  EXPECT_NE(c.FindByFullName(Kind::kItemService, "Direct Labor"), nullptr);
  EXPECT_NE(c.FindById(Kind::kEmployee, "110000-1041843616"), nullptr);
  EXPECT_EQ(c.MaxTxnNumber(), kvxmlrp_test::kDemoLastTxnNumber);
  // The records kept as their returned-record elements: selected by FullName, else Name, else Initial.
  ASSERT_EQ(c.Returned("AccountRet").size(), 7u);
  const auto* nursery = c.FindReturned("AccountRet", {}, "JOB EXPENSES:P\xc3\xa9pini\xc3\xa8re");
  ASSERT_NE(nursery, nullptr);
  EXPECT_EQ(nursery->Value("Sublevel"), "1");
  EXPECT_EQ(c.FindReturned("AccountRet", nursery->id, {}), nursery);
  EXPECT_EQ(c.FindReturned("SalesRepRet", {}, "am")->Value("Initial"), "AM");
  EXPECT_EQ(c.Returned("ToDoRet").at(0)->name, "");
  EXPECT_EQ(c.Returned("HostRet").size(), 1u);
  EXPECT_EQ(c.Returned("HostRet")[0]->id, "");
  EXPECT_EQ(c.FindReturned("VendorRet", {}, ""), nullptr);
}

std::string Customer(const std::string& extra, const std::string& name = "A", const std::string& id = "1") {
  return "<Customer ListID=\"" + id + "\" TimeCreated=\"2003-01-06T09:00:00\" TimeModified=\"2003-01-06T09:00:00\" "
         "EditSequence=\"1\" Name=\"" + name + "\" IsActive=\"true\"" + extra;
}

// A payment method kept as its returned-record element; `head` replaces what every list record
// carries first.
std::string Kept(const std::string& content, const std::string& head = "default", const std::string& id = "1") {
  const std::string first = head != "default" ? head
                                              : "<TimeCreated>2003-01-06T09:00:00</TimeCreated>"
                                                "<TimeModified>2003-01-06T09:00:00</TimeModified><EditSequence>1</EditSequence>";
  return "<PaymentMethodRet><ListID>" + id + "</ListID>" + first + content + "</PaymentMethodRet>";
}

TEST(CompanyFile, RefusesDamagedFilesSayingWhatIsWrong) {
  struct Case {
    std::string text, message;
  };
  const Case cases[] = {
      {"<Other/>", "root element"},
      {"<!DOCTYPE KVCompanyFile [<!ENTITY x 'y'>]><KVCompanyFile/>", "document type"},
      {"<KVCompanyFile><Vendor/></KVCompanyFile>", "unknown record kind \"Vendor\""},
      {"<KVCompanyFile><VendorRet/></KVCompanyFile>", "unknown record kind \"VendorRet\""},
      {"<KVCompanyFile>" + Customer(" Colour=\"red\"/>") + "</KVCompanyFile>", "unknown attribute \"Colour\""},
      {"<KVCompanyFile>" + Customer("><Garden/></Customer>") + "</KVCompanyFile>", "unknown element \"Garden\""},
      {"<KVCompanyFile>" + Customer("/>") + Customer("/>", "a", "2") + "</KVCompanyFile>", "used twice"},
      {"<KVCompanyFile>" + Customer("/>") + Customer("/>", "B", "1") + "</KVCompanyFile>", "identifier is used twice"},
      {"<KVCompanyFile>" + Customer("/>", "A:B") + "</KVCompanyFile>", "holds a colon"},
      {"<KVCompanyFile><Customer ListID=\"1\" Name=\"A\"/></KVCompanyFile>", "TimeCreated is missing"},
      {"<KVCompanyFile>" + Customer(" IsActive2=\"x\"/>") + "</KVCompanyFile>", "unknown attribute"},
      {"<KVCompanyFile><Customer ListID=\"1\" TimeCreated=\"yesterday\" TimeModified=\"2003-01-06T09:00:00\" "
       "EditSequence=\"1\" Name=\"A\" IsActive=\"true\"/></KVCompanyFile>",
       "TimeCreated is not a date and time"},
      {"<KVCompanyFile><Customer", "line"},
      // Records kept as their returned-record elements.
      {"<KVCompanyFile><Records><InvoiceRet/></Records></KVCompanyFile>", "unknown record kind \"InvoiceRet\" in Records"},
      {"<KVCompanyFile><Records><CustomerRet/></Records></KVCompanyFile>", "unknown record kind \"CustomerRet\""},
      {"<KVCompanyFile><Records Kind=\"x\"/></KVCompanyFile>", "unknown attribute \"Kind\" of Records"},
      {"<KVCompanyFile><Records>x</Records></KVCompanyFile>", "text directly inside Records"},
      {"<KVCompanyFile><Records><PaymentMethodRet><Name>Cash</Name></PaymentMethodRet></Records></KVCompanyFile>",
       "PaymentMethodRet \"\": ListID is missing"},
      {"<KVCompanyFile><Records>" + Kept("", "<TimeCreated>2003-01-06T09:00:00</TimeCreated>") +
           "</Records></KVCompanyFile>",
       "TimeModified is missing"},
      {"<KVCompanyFile><Records>" + Kept("", "<TimeCreated>2003-01-06</TimeCreated><TimeModified>2003-01-06</TimeModified>"
                                             "<EditSequence>1</EditSequence>") + "</Records></KVCompanyFile>",
       "TimeCreated is not a date and time"},
      {"<KVCompanyFile><Records>" + Kept("<IsActive>yes</IsActive>") + "</Records></KVCompanyFile>",
       "IsActive is neither true nor false"},
      {"<KVCompanyFile><Records>" + Kept("<Name>Cash</Name>") + Kept("<Name>cash</Name>", "default", "2") +
           "</Records></KVCompanyFile>",
       "the name \"cash\" is used twice"},
      {"<KVCompanyFile><Records>" + Kept("<Name>Cash</Name>") + Kept("<Name>Check</Name>") + "</Records></KVCompanyFile>",
       "the identifier is used twice"},
      {"<KVCompanyFile><Records>" + Kept("<Name lang=\"en\">Cash</Name>") + "</Records></KVCompanyFile>",
       "unknown attribute \"lang\" of Name"},
      {"<KVCompanyFile><Records>" + Kept("<ParentRef>Cash<FullName>Cash</FullName></ParentRef>") +
           "</Records></KVCompanyFile>",
       "text beside the elements inside ParentRef"},
      {"<KVCompanyFile><Records><HostRet><ProductName>A</ProductName></HostRet>"
       "<HostRet><ProductName>B</ProductName></HostRet></Records></KVCompanyFile>",
       "HostRet is given twice"},
      {"<KVCompanyFile><Records><CompanyRet/></Records></KVCompanyFile>", "CompanyRet holds nothing"},
      {"<KVCompanyFile><Records><CompanyRet>Orvane</CompanyRet></Records></KVCompanyFile>", "text directly inside"},
      // The highest transaction number handed out.
      {"<?KVLastTxnNumber seventeen?><KVCompanyFile/>", "KVLastTxnNumber \"seventeen\" is not a number"},
      {"<?KVLastTxnNumber 17?><?KVLastTxnNumber 18?><KVCompanyFile/>", "KVLastTxnNumber is given twice"},
      {"<?KVLastTxnNumber 17 1?><KVCompanyFile/>", "KVLastTxnNumber \"17 1\" is not a number"},
      {"<KVCompanyFile><?KVLastTxnNumber 17?></KVCompanyFile>", "KVLastTxnNumber is not given before KVCompanyFile"},
      {"<KVCompanyFile><Transactions><?KVLastTxnNumber 17?></Transactions></KVCompanyFile>",
       "KVLastTxnNumber is not given before KVCompanyFile"},
      {"<KVCompanyFile/><?KVLastTxnNumber 17?>", "KVLastTxnNumber is not given before KVCompanyFile"},
  };
  for (const auto& c : cases) {
    try {
      Company::Parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const CompanyError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what() << "\n" << c.text;
    }
  }
}

// Blanks around the number are no part of it, on either side.
TEST(CompanyFile, ReadsTheHighestNumberHandedOutWithBlanksAroundIt) {
  for (const char* mark : {"<?KVLastTxnNumber 17?>", "<?KVLastTxnNumber   17?>", "<?KVLastTxnNumber 17 ?>",
                           "<?KVLastTxnNumber\t17\t\r\n?>", "<!-- kept -->\n<?KVLastTxnNumber 17?>\n"}) {
    SCOPED_TRACE(mark);
    try {
      EXPECT_EQ(Company::Parse(std::string(mark) + "<KVCompanyFile/>").LastTxnNumber(), 17);
    } catch (const CompanyError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST(CompanyFile, WritesWhatItReadsAndReadsWhatItWrites) {
  TempDir dir;
  const std::string path = dir.File("company.xml");
  const Company demo = Company::Load(kvxmlrp_test::DemoCompanyPath());
  demo.Save(path);
  const Company again = Company::Load(path);
  EXPECT_EQ(again.Serialize(), demo.Serialize());
  for (Kind k : {Kind::kCustomer, Kind::kEmployee, Kind::kItemService, Kind::kPayrollItemWage})
    EXPECT_EQ(FullNames(again, k), FullNames(demo, k));
  for (const char* kind : {"AccountRet", "VendorRet", "ToDoRet", "ItemGroupRet", "PreferencesRet"}) {
    SCOPED_TRACE(kind);
    const auto before = demo.Returned(kind), after = again.Returned(kind);
    ASSERT_EQ(after.size(), before.size());
    ASSERT_FALSE(after.empty());
    for (std::size_t i = 0; i < after.size(); ++i) {
      EXPECT_EQ(after[i]->id, before[i]->id);
      EXPECT_EQ(after[i]->name, before[i]->name);
      EXPECT_EQ(after[i]->element.children.size(), before[i]->element.children.size());
    }
  }
  EXPECT_EQ(again.FindReturned("AccountRet", {}, "Job Expenses:P\xc3\xa9pini\xc3\xa8re")->Value("Desc"),
            "Nursery stock & seeds");
  // Only the company file itself is left in the folder: the temporary file was renamed.
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
}

TEST(CompanyFile, SavingIntoAMissingFolderFailsAndSaysWhere) {
  const Company demo = Company::Load(kvxmlrp_test::DemoCompanyPath());
  TempDir dir;
  const std::string path = dir.File("missing/company.xml");
  try {
    demo.Save(path);
    ADD_FAILURE() << "saved into a missing folder";
  } catch (const CompanyError& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

// Many threads of one process add to one company, each as soon as its last addition is saved.
// The lock is fair: a writer that lets it go and wants it again at once queues behind those that
// wait, so no waiter sees another writer store again and again before its own turn. On a busy
// machine a wait may still outlast the bound: that addition is refused and tried again, which
// is slowness, not unfairness. Every addition answered as stored is in the file.
TEST(CompanyFile, TheLockKeepsEveryAdditionOfConcurrentWriters) {
  TempDir dir;
  const std::string path = dir.File("company.xml");
  Company::Load(kvxmlrp_test::DemoCompanyPath()).Save(path);
#if defined(__SANITIZE_ADDRESS__)
  // An addition takes tens of milliseconds here: fewer writers keep the test short.
  constexpr int kThreads = 8, kEach = 12;
#else
  constexpr int kThreads = 16, kEach = 12;
#endif
  // A fair lock lets each other writer store once at most while one waits in line; a few more
  // only where the waiter was not even run before it joined the line.
  constexpr std::size_t kOvertakes = 5;
  // Refused waits in a row while nobody stored anything: only a lock that is never let go
  // reaches that (on a slow machine others still store meanwhile).
  constexpr int kStalledInARow = 10;
  const Company proto = Company::Load(kvxmlrp_test::DemoCompanyPath());

  // Which writer stored each addition, in the order they were stored (under the company's lock).
  std::mutex order_mutex;
  std::vector<int> order;
  const auto stored_so_far = [&] {
    const std::lock_guard<std::mutex> guard(order_mutex);
    return order.size();
  };
  struct Wait {
    std::size_t from, to;  // the additions stored meanwhile: order[from, to)
    bool refused;
  };
  struct Writer {
    std::vector<Wait> waits;
    std::vector<std::string> stored;  // the identifiers of the additions answered as stored
    int stalled_in_a_row = 0;
    std::string refusal;
  };
  std::vector<Writer> writers(kThreads);
  auto add = [&](int me) {
    Writer& w = writers[me];
    while (w.stored.size() < kEach && w.stalled_in_a_row < kStalledInARow) {
      const std::size_t from = stored_so_far();
      try {
        kvxmlrp::LockedCompany locked(path);
        Company& c = locked.Get();
        kvxmlrp::Transaction t = *proto.Transactions("TimeTrackingRet")[0];
        t.number = c.MaxTxnNumber() + 1;
        t.id = std::to_string(t.number) + "-x";
        for (auto& field : t.element.children) {
          if (field.name == "TxnID") field.text = t.id;
          if (field.name == "TxnNumber") field.text = std::to_string(t.number);
        }
        c.AddTransaction(t);
        locked.Save();
        const std::lock_guard<std::mutex> guard(order_mutex);
        w.waits.push_back({from, order.size(), false});
        order.push_back(me);
        w.stored.push_back(t.id);
        w.stalled_in_a_row = 0;
      } catch (const CompanyError& e) {
        const std::size_t to = stored_so_far();
        w.waits.push_back({from, to, true});
        w.stalled_in_a_row = to == from ? w.stalled_in_a_row + 1 : 0;
        w.refusal = e.what();
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(add, t);
  for (auto& t : threads) t.join();

  std::size_t stored = 0, refused = 0, most = 0;
  std::string worst;
  for (int me = 0; me < kThreads; ++me) {
    const Writer& w = writers[me];
    EXPECT_EQ(w.stored.size(), static_cast<std::size_t>(kEach))
        << "writer " << me << " was refused " << w.stalled_in_a_row
        << " times in a row while nobody stored: " << w.refusal;
    stored += w.stored.size();
    for (const Wait& wait : w.waits) {
      refused += wait.refused;
      std::vector<std::size_t> by(kThreads);
      for (std::size_t i = wait.from; i < wait.to; ++i) {
        if (order[i] == me || ++by[order[i]] <= most) continue;
        most = by[order[i]];
        worst = "writer " + std::to_string(me) + (wait.refused ? " (refused)" : "") + " waited while writer " +
                std::to_string(order[i]) + " stored " + std::to_string(most) + " times, of " +
                std::to_string(wait.to - wait.from) + " additions";
      }
    }
  }
  EXPECT_LE(most, kOvertakes) << worst;
  RecordProperty("refused", static_cast<int>(refused));
  RecordProperty("most_overtakes", static_cast<int>(most));

  const Company result = Company::Load(path);
  EXPECT_EQ(result.Transactions("TimeTrackingRet").size(), kvxmlrp_test::kDemoTimeEntries + stored);
  EXPECT_EQ(result.MaxTxnNumber(), kvxmlrp_test::kDemoLastTxnNumber + static_cast<long long>(stored));
  for (const Writer& w : writers)
    for (const std::string& id : w.stored) EXPECT_NE(result.FindTransaction(id), nullptr) << id;
}

TEST(CompanyFile, AWriterRemovesTheTemporaryFilesOfWritersThatDiedMidSave) {
  TempDir dir;
  const std::string path = dir.File("company.xml");
  Company::Load(kvxmlrp_test::DemoCompanyPath()).Save(path);
  struct Case {
    const char* name;
    bool stale;
  };
  const Case cases[] = {
      {".company.xml.Ab12Cd", true},   {".company.xml.zzzzzz", true},  {".company.xml.Ab12C", false},
      {".company.xml.Ab12Cde", false}, {".company.xml.lock", false},   {"x.company.xml.Ab12Cd", false},
      {".other.xml.Ab12Cd", false},    {".company.xml.Ab-2Cd", false},
      // Today's names.
      {"company.xml.new.Ab12Cd", true}, {"company.xml.new.Ab12C", false}, {"other.xml.new.Ab12Cd", false},
  };
  for (const auto& c : cases) kvxmlrp_test::WriteText(dir.File(c.name), "<KVCompanyFile");
  {
    kvxmlrp::LockedCompany locked(path);
    locked.Save();
  }
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(dir.File(c.name)), !c.stale) << c.name;
  EXPECT_NO_THROW(Company::Load(path));
}

TEST(CompanyFile, WithoutItsLockACompanyIsReadButNeverWritten) {
  TempDir dir;
  const std::string path = dir.File("company.xml");
  Company::Load(kvxmlrp_test::DemoCompanyPath()).Save(path);
  const std::string before = kvxmlrp_test::ReadText(path);
  std::filesystem::create_directory(path + ".lock");  // a lock file that cannot be opened
  kvxmlrp::LockedCompany locked(path);
  EXPECT_FALSE(locked.Get().Records(Kind::kEmployee).empty());
  try {
    locked.Save();
    ADD_FAILURE() << "saved without the lock";
  } catch (const CompanyError& e) {
    EXPECT_EQ(std::string(e.what()), "The company file \"" + path + "\" is not written: its lock file \"" + path +
                                         ".lock\" cannot be opened: it is not a regular file.");
  }
  EXPECT_EQ(kvxmlrp_test::ReadText(path), before);
}

// The answers of an addition, a deletion and a void made together against the company at
// `path`, one "<statusCode> <statusMessage>" line each.
std::string AnswerChanges(const std::string& path) {
  static const std::string kChanges[] = {
      "<InvoiceAddRq><InvoiceAdd><CustomerRef><FullName>Baker:Deck</FullName></CustomerRef><InvoiceLineAdd>"
      "<ItemRef><FullName>Mulch</FullName></ItemRef><Amount>15.00</Amount></InvoiceLineAdd></InvoiceAdd></"
      "InvoiceAddRq>",
      "<TxnDelRq><TxnDelType>Invoice</TxnDelType><TxnID>5-1045216800</TxnID></TxnDelRq>",
      "<TxnVoidRq><TxnVoidType>Invoice</TxnVoidType><TxnID>4-1044028800</TxnID></TxnVoidRq>",
  };
  const auto doc = kvxmlrp::ParseXmlUtf16(kvtext::Utf8ToUtf16(kvxmlrp_test::FoundationRequest(
                                              std::vector<std::string>(std::begin(kChanges), std::end(kChanges)))),
                                          Doctype::kExternalOnly);
  kvxmlrp::LockedCompany locked(path);
  const auto r = kvxmlrp_test::ReadResponse(kvxmlrp::AnswerRequests(
      kvxmlrp::ReadRequestSet(doc), locked.Get(), [&] { locked.Save(); },
      kvxmlrp::Clock{"2003-12-05T17:30:00", 1070645400}));
  std::string out;
  for (const auto& rs : r.Responses())
    out += kvxmlrp_test::Attr(rs, "statusCode") + " " + kvxmlrp_test::Attr(rs, "statusMessage") + "\n";
  return out;
}

// Someone who holds the lock (a writer that hangs, or a stranger) holds the changes up for the
// lock's bound at most: then each is refused, naming the lock, and the file stays as it was.
TEST(CompanyFile, ALockHeldPastTheBoundRefusesTheChangesInTime) {
  TempDir dir;
  const std::string path = dir.File("company.xml");
  Company::Load(kvxmlrp_test::DemoCompanyPath()).Save(path);
  const std::string before = kvxmlrp_test::ReadText(path);
  const int holder = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  // From the folder, so that the messages hold the reason whole (they are cut at 199 characters).
  const auto answer = kvtest::CallInChild(
      [&] { return ::chdir(dir.Path().c_str()) == 0 ? AnswerChanges("company.xml") : std::string("no folder"); },
      std::chrono::seconds(30));
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(holder);
  ASSERT_TRUE(answer.has_value()) << "the changes waited for the lock without end";
  EXPECT_GE(waited, kvfile::kLockWait);
  EXPECT_LT(waited, kvfile::kLockWait + std::chrono::seconds(5));
  const std::string reason =
      " The company file \"company.xml\" is not written: its lock file \"company.xml.lock\" cannot be locked: not free "
      "within 3 s.\n";
  EXPECT_EQ(*answer, "3170 The invoice was not stored." + reason + "3170 The Invoice was not deleted." + reason +
                         "3170 The Invoice was not voided." + reason);
  EXPECT_EQ(kvxmlrp_test::ReadText(path), before);
  // Once the holder lets go, the changes are made.
  const std::string after = AnswerChanges(path);
  EXPECT_EQ(after.find("3170"), std::string::npos) << after;
  EXPECT_NE(kvxmlrp_test::ReadText(path), before);
}

// A company named through links is changed where they lead: the file there gets the changes and
// its lock lies beside it, while the links stay links and nothing is made beside them.
TEST(CompanyFile, ChangesThroughLinksReachTheFileTheyLeadTo) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.File("real").c_str(), 0700), 0);
  const std::string file = dir.File("real/company.xml");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> links;  // (link, what it names), the first one used
  } cases[] = {
      {"a relative link", {{"company.xml", "real/company.xml"}}},
      {"a link to a link", {{"alias.xml", dir.File("company.xml")}, {"company.xml", "real/company.xml"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file + ".lock");
    Company::Load(kvxmlrp_test::DemoCompanyPath()).Save(file);
    const std::string before = kvxmlrp_test::ReadText(file);
    for (const auto& [link, target] : c.links) {
      std::filesystem::remove(dir.File(link));
      ASSERT_EQ(::symlink(target.c_str(), dir.File(link).c_str()), 0);
    }
    const std::string answer = AnswerChanges(dir.File(c.links.front().first));
    EXPECT_EQ(answer.find("3170"), std::string::npos) << answer;
    EXPECT_NE(kvxmlrp_test::ReadText(file), before);
    for (const auto& [link, target] : c.links) {
      std::error_code ec;
      EXPECT_TRUE(std::filesystem::is_symlink(dir.File(link), ec)) << link;
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.File(link + ".lock")))) << link;
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(file + ".lock"));
  }
}

// Links that lead to no file that can be told fail the change as a company that cannot be
// opened, and nothing is made beside them.
TEST(CompanyFile, LinksThatLeadNowhereFailTheChange) {
  TempDir dir;
  const struct {
    const char* what;
    std::string target;
    std::string reason;
  } cases[] = {
      {"a loop", "company.xml", "Too many levels of symbolic links"},
      {"into a missing folder", "missing/company.xml", "No such file or directory"},
  };
  const std::string link = dir.File("company.xml");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink(c.target.c_str(), link.c_str()), 0);
    try {
      kvxmlrp::LockedCompany locked(link);
      ADD_FAILURE() << "opened";
    } catch (const CompanyError& e) {
      EXPECT_NE(std::string(e.what()).find(" cannot be opened: " + c.reason + "."), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link + ".lock")));
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// In a folder that anyone may write and only owners may rename in (as /tmp), a company named
// through a link that another user put there is not opened, as the system itself refuses to
// follow such a link: the user's other company file is neither changed nor given a lock.
TEST(CompanyFile, AnotherUsersLinkInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  // Another user reaches the shared folder (but lists nothing above it).
  for (const std::string& folder : {kvtest::TempFolder(), dir.Path()}) ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
  const std::string shared = dir.File("shared"), file = dir.File("other.xml");
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Company::Load(kvxmlrp_test::DemoCompanyPath()).Save(file);
  const std::string before = kvxmlrp_test::ReadText(file);
  const std::string link = shared + "/company.xml";
  ASSERT_EQ(kvtest::AsUser(kvtest::kOtherUser, [&] { return ::symlink(file.c_str(), link.c_str()) == 0 ? 0 : 1; }), 0);
  try {
    AnswerChanges(link);
    ADD_FAILURE() << "opened";
  } catch (const CompanyError& e) {
    EXPECT_NE(std::string(e.what()).find(" cannot be opened: Permission denied."), std::string::npos) << e.what();
  }
  EXPECT_EQ(kvxmlrp_test::ReadText(file), before);
  EXPECT_FALSE(std::filesystem::exists(file + ".lock"));
}

// Only those who may write the company file may open its lock: a user who may only read the file
// can neither open the lock nor hold it, even where an older build made it readable to everyone.
TEST(CompanyFile, AReaderCanNeitherOpenNorHoldTheLock) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir dir;
  // The other user reaches the folder (but lists nothing above it).
  ASSERT_EQ(::chmod(kvtest::TempFolder().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string path = dir.File("company.xml"), lock = path + ".lock";
  Company::Load(kvxmlrp_test::DemoCompanyPath()).Save(path);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  kvxmlrp_test::WriteText(lock, "");
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  {
    kvxmlrp::LockedCompany locked(path);
    locked.Save();
  }
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const int status = kvtest::AsUser(kvtest::kOtherUser, [&] {
    if (kvxmlrp_test::ReadText(path).empty()) return 1;  // the reader may read the company
    if (::open(lock.c_str(), O_RDONLY | O_CLOEXEC) >= 0) return 2;
    try {
      kvxmlrp::LockedCompany locked(path);
      locked.Save();
      return 3;
    } catch (const CompanyError& e) {
      return std::string(e.what()).find("its lock file \"" + lock + "\" cannot be opened: Permission denied") !=
                     std::string::npos
                 ? 0
                 : 4;
    }
  });
  EXPECT_EQ(status, 0);
}

// What is not a regular file cannot be opened: a FIFO would hold the reader until someone wrote
// to it, /dev/zero would be read until memory ran out.
TEST(CompanyFile, WhatIsNotARegularFileCannotBeOpened) {
  TempDir dir;
  const std::string fifo = dir.File("company.xml");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir.Path()}) {
    SCOPED_TRACE(path);
    const auto answer = kvtest::CallInChild([&] {
      try {
        Company::Load(path);
        return std::string("read");
      } catch (const CompanyError& e) {
        return std::string(e.what());
      }
    });
    EXPECT_EQ(answer, "The company file \"" + path + "\" cannot be opened: it is not a regular file.");
  }
}

// The temporary file and rename of a save would get past the company file's own mode: a file the
// user may not write is refused by an addition, a deletion and a void alike, and left as it was.
TEST(CompanyFile, AFileTheUserMayNotWriteIsLeftAsItWas) {
  // A folder every user may write (no sticky bit), so that only the file's mode stands in the way
  // (of another user when this is root, whom modes do not bind).
  std::string folder = (std::filesystem::temp_directory_path() / "kvxmlrp-ro.XXXXXX").string();
  ASSERT_TRUE(mkdtemp(folder.data()));
  struct Remove {
    std::string folder;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    }
  } remove{folder};
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string path = folder + "/company.xml";
  Company::Load(kvxmlrp_test::DemoCompanyPath()).Save(path);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const std::string before = kvxmlrp_test::ReadText(path);

  const auto answer = kvtest::CallInChild([&] {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      return std::string("no other user");
    return AnswerChanges(path);
  });
  ASSERT_TRUE(answer.has_value());
  if (*answer == "no other user") GTEST_SKIP() << "no other user to be";
  std::size_t answers = 0;
  for (std::size_t at = 0, end; (end = answer->find('\n', at)) != std::string::npos; at = end + 1, ++answers) {
    const std::string line = answer->substr(at, end - at);
    EXPECT_EQ(line.substr(0, 5), "3170 ") << line;
    EXPECT_NE(line.find("The company file \"" + path + "\" cannot be written"), std::string::npos) << line;
  }
  EXPECT_EQ(answers, 3u);
  EXPECT_EQ(kvxmlrp_test::ReadText(path), before);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"company.xml", "company.xml.lock"}));
}

TEST(CompanyFile, ChecksDatesAndDateTimes) {
  EXPECT_TRUE(kvxmlrp::IsValidDate("2004-02-29"));
  EXPECT_FALSE(kvxmlrp::IsValidDate("2003-02-29"));
  EXPECT_FALSE(kvxmlrp::IsValidDate("2003-13-01"));
  EXPECT_FALSE(kvxmlrp::IsValidDate("2003-1-01"));
  EXPECT_FALSE(kvxmlrp::IsValidDate("12/01/2003"));
  EXPECT_TRUE(kvxmlrp::IsValidDateTime("2003-12-01T23:59:59"));
  EXPECT_FALSE(kvxmlrp::IsValidDateTime("2003-12-01T24:00:00"));
  EXPECT_FALSE(kvxmlrp::IsValidDateTime("2003-12-01 10:00:00"));
}

}  // namespace
