// The memory of a read response: everything made while it is read lives in one arena, which
// stays as long as the client holds any part of the response, whatever it releases first, and
// is gone with the last part (under ASan a dangling part or a leaked arena shows here).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include "com/arena.h"
#include "com/errorinfo.h"
#include "kvfc1/classes.h"
#include "kvfc1/errors.h"
#include "responses.h"
#include "text/utf.h"

namespace {

using kvcom::Arena;
using kvcom::Bstr;
using kvcom::ComPtr;

// A customer-query response of `records` records, each with an address; `tail` stands after
// the last record, inside the response.
std::u16string Customers(int records, std::string_view tail = {}) {
  std::string d = "<?xml version=\"1.0\" ?>\r\n<KVXML>\r\n<KVXMLMsgsRs>\r\n"
                  "<CustomerQueryRs requestID=\"0\" statusCode=\"0\">\r\n";
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(i);
    d += "<CustomerRet><ListID>" + n + "-1</ListID><Name>Customer " + n + "</Name><FullName>Customer " + n +
         " with a name longer than any short text</FullName><BillAddress><Addr1>" + n +
         " Main Street</Addr1><City>Bayshore</City></BillAddress><Phone>555-0100</Phone></CustomerRet>\r\n";
  }
  d += tail;
  d += "</CustomerQueryRs>\r\n</KVXMLMsgsRs>\r\n</KVXML>\r\n";
  return kvtext::Utf8ToUtf16(d);
}

ComPtr<IMsgSetResponse> Parse(const std::u16string& document) {
  ComPtr<IMsgSetResponse> set;
  const Bstr text(document);
  EXPECT_EQ(kvfc1::ParseResponse(text, set.GetAddressOf(), 1, 1), S_OK);
  return set;
}

template <class V>
std::string Text(V* value) {
  Bstr text;
  return value && SUCCEEDED(value->GetValue(text.Out())) ? text.Utf8() : std::string("<unset>");
}

// Every part of a response a client may hold.
struct Parts {
  ComPtr<IMsgSetResponse> set;
  ComPtr<IResponseList> list;
  ComPtr<IResponse> response;
  ComPtr<ICustomerRetList> customers;
  ComPtr<ICustomerRet> record;
  ComPtr<IAddress> address;
  ComPtr<IKVStringType> name;
};

Parts Take(const std::u16string& document, LONG index) {
  Parts p;
  p.set = Parse(document);
  if (!p.set) return p;
  ComPtr<IKVBase> detail;
  EXPECT_EQ(p.set->get_ResponseList(p.list.GetAddressOf()), S_OK);
  EXPECT_EQ(p.list->GetAt(0, p.response.GetAddressOf()), S_OK);
  EXPECT_EQ(p.response->get_Detail(detail.GetAddressOf()), S_OK);
  EXPECT_EQ(detail.As(&p.customers), S_OK);
  EXPECT_EQ(p.customers->GetAt(index, p.record.GetAddressOf()), S_OK);
  EXPECT_EQ(p.record->get_BillAddress(p.address.GetAddressOf()), S_OK);
  EXPECT_EQ(p.record->get_Name(p.name.GetAddressOf()), S_OK);
  return p;
}

class ResponseArena : public ::testing::Test {
 protected:
  void SetUp() override { live_ = Arena::LiveCount(); }
  void TearDown() override { EXPECT_EQ(Arena::LiveCount(), live_) << "a response's memory was left behind"; }
  long Extra() const { return Arena::LiveCount() - live_; }

 private:
  long live_ = 0;
};

// Each part, released in every order of a table, is usable until it goes itself.
TEST_F(ResponseArena, EveryPartOutlivesTheOthersInAnyOrder) {
  enum Part { kSet, kList, kResponse, kCustomers, kRecord, kAddress, kName, kParts };
  const std::array<std::array<Part, kParts>, 5> orders = {{
      {kSet, kList, kResponse, kCustomers, kRecord, kAddress, kName},
      {kName, kAddress, kRecord, kCustomers, kResponse, kList, kSet},
      {kRecord, kSet, kName, kCustomers, kList, kResponse, kAddress},
      {kCustomers, kAddress, kSet, kResponse, kRecord, kList, kName},
      {kList, kRecord, kCustomers, kName, kSet, kAddress, kResponse},
  }};
  const std::u16string document = Customers(300);
  for (const auto& order : orders) {
    Parts p = Take(document, 123);
    ASSERT_TRUE(p.address && p.name);
    EXPECT_EQ(Extra(), 1);
    for (Part gone : order) {
      switch (gone) {
        case kSet: p.set = nullptr; break;
        case kList: p.list = nullptr; break;
        case kResponse: p.response = nullptr; break;
        case kCustomers: p.customers = nullptr; break;
        case kRecord: p.record = nullptr; break;
        case kAddress: p.address = nullptr; break;
        case kName: p.name = nullptr; break;
        case kParts: break;
      }
      if (p.record) {
        ComPtr<IKVStringType> full;
        ASSERT_EQ(p.record->get_FullName(full.GetAddressOf()), S_OK);
        EXPECT_EQ(Text(full.Get()), "Customer 123 with a name longer than any short text");
      }
      if (p.address) {
        ComPtr<IKVStringType> addr1;
        ASSERT_EQ(p.address->get_Addr1(addr1.GetAddressOf()), S_OK);
        EXPECT_EQ(Text(addr1.Get()), "123 Main Street");
      }
      if (p.name) {
        EXPECT_EQ(Text(p.name.Get()), "Customer 123");
      }
      if (p.customers) {
        LONG count = 0;
        EXPECT_EQ(p.customers->Count(&count), S_OK);
        EXPECT_EQ(count, 300);
      }
      if (p.response) {
        LONG code = -1;
        EXPECT_EQ(p.response->get_StatusCode(&code), S_OK);
        EXPECT_EQ(code, 0);
      }
    }
    EXPECT_EQ(Extra(), 0);
  }
}

// A value made by a client getter after the parse comes from the heap: it keeps working when
// the response's memory is gone, and does not keep that memory.
TEST_F(ResponseArena, AValueMadeAfterTheParseOutlivesTheResponsesMemory) {
  Parts p = Take(Customers(3), 2);
  ComPtr<IKVStringType> name = p.name;
  p = Parts();
  EXPECT_EQ(Extra(), 0);
  EXPECT_EQ(Text(name.Get()), "Customer 2");
  EXPECT_EQ(name->SetValue(Bstr(u"Renamed").Get()), S_OK);
  EXPECT_EQ(Text(name.Get()), "Renamed");
}

// A parse that fails after many records frees them all, and its error information, made after
// the parse, does not keep their memory either.
TEST_F(ResponseArena, AParseThatFailsHalfWayFreesEverything) {
  const Bstr text(Customers(200, "<CustomerRet><Name>x</Name><NoSuchTag>y</NoSuchTag></CustomerRet>\r\n"));
  ComPtr<IMsgSetResponse> set;
  EXPECT_EQ(kvfc1::ParseResponse(text, set.GetAddressOf(), 1, 1), kvfc1::KV_E_PARSE);
  EXPECT_EQ(set.Get(), nullptr);
  EXPECT_EQ(Extra(), 0);
  EXPECT_NE(kvcom::TakeErrorDescription(), u"");
}

TEST_F(ResponseArena, ManyResponsesAliveAtOnceEachKeepTheirOwn) {
  std::vector<Parts> held;
  for (int i = 0; i < 6; ++i) held.push_back(Take(Customers(20 + i), i));
  EXPECT_EQ(Extra(), 6);
  // Drop every other response's set and record, then check the rest.
  for (std::size_t i = 0; i < held.size(); i += 2) {
    held[i].set = nullptr;
    held[i].record = nullptr;
  }
  for (std::size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(Text(held[i].name.Get()), "Customer " + std::to_string(i));
    ComPtr<IKVStringType> city;
    ASSERT_EQ(held[i].address->get_City(city.GetAddressOf()), S_OK);
    EXPECT_EQ(Text(city.Get()), "Bayshore");
  }
  EXPECT_EQ(Extra(), 6);
  while (!held.empty()) {
    held.erase(held.begin() + static_cast<long>(held.size() / 2));
    EXPECT_EQ(Extra(), static_cast<long>(held.size()));
  }
}

// Responses read on several threads at once; their records are used and released on another.
TEST_F(ResponseArena, ResponsesReadOnSeveralThreadsAreReleasedOnAnother) {
  constexpr int kThreads = 4;
  std::vector<std::vector<ComPtr<ICustomerRet>>> records(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&records, t] {
      Parts p = Take(Customers(100 + t), 0);
      for (LONG i = 0; p.customers && i < 100 + t; i += 7) {
        ComPtr<ICustomerRet> record;
        if (SUCCEEDED(p.customers->GetAt(i, record.GetAddressOf()))) records[static_cast<std::size_t>(t)].push_back(record);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Extra(), kThreads);
  for (auto& list : records) {
    ASSERT_FALSE(list.empty());
    ComPtr<IKVIDType> listID;
    ASSERT_EQ(list.back()->get_ListID(listID.GetAddressOf()), S_OK);
    EXPECT_NE(Text(listID.Get()), "<unset>");
    std::reverse(list.begin(), list.end());
    list.clear();
  }
  EXPECT_EQ(Extra(), 0);
}

}  // namespace
