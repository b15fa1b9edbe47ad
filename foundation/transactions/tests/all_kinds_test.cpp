// The transaction classes as a whole: one message set holding a request of each of the 33
// transaction kinds writes and verifies; one response document holding all 33 answers parses,
// each with its response type and the class of its detail; the type library lists every
// interface and enum they reach. The requests are filled late-bound from the manifest of the
// generated classes, as a client that knows only the type library would fill them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "kvfc1_manifest.h"
#include "manifest_lookup.h"
#include "transactions_testing.h"
#include "type_library.h"

namespace {

using kvcom::ComPtr;
using kvcom::Variant;
using kvfc1::ChildKind;
using kvfc1::GroupKind;
using kvfc1::manifest::Child;
using kvfc1::manifest::Entry;
using namespace kvfc1_lists_test;

constexpr std::string_view kKinds[] = {
    "TimeTrackingAdd",     "TimeTrackingQuery",     "ChargeAdd",             "ChargeQuery",
    "ChargeCreditAdd",     "ChargeCreditQuery",     "ReceivePaymentAdd",     "ReceivePaymentQuery",
    "InvoiceAdd",          "InvoiceQuery",          "EstimateAdd",           "EstimateQuery",
    "BillAdd",             "BillQuery",             "CheckAdd",              "CheckQuery",
    "CreditCardChargeAdd", "CreditCardChargeQuery", "CreditCardCreditAdd",   "CreditCardCreditQuery",
    "VendorCreditAdd",     "VendorCreditQuery",     "PurchaseOrderAdd",      "PurchaseOrderQuery",
    "CreditMemoAdd",       "CreditMemoQuery",       "SalesReceiptAdd",       "SalesReceiptQuery",
    "JournalEntryAdd",     "JournalEntryQuery",     "ListDel",               "TxnDel",
    "TxnVoid",
};

struct Kind {
  int index = -1;  // in the table of request kinds
  const kvfc1::manifest::Request* request = nullptr;
};

Kind KindNamed(std::string_view name) {
  const auto requests = kvfc1::manifest::Requests();
  for (std::size_t i = 0; i < requests.size(); ++i)
    if (name == requests[i].request) return {static_cast<int>(i), &requests[i]};
  return {};
}

// ---- filling a request from the manifest ---------------------------------------------------------

// A value a client may set on a value object of interface `type`.
Variant SomeValue(std::string_view type) {
  if (type == "IKVStringType" || type == "IBSTRList") return Variant::Str(u"x");
  if (type == "IKVIDType") return Variant::Str(u"1-1");
  if (type == "IKVDateType" || type == "IKVDateTimeType") return Variant::Date(37956.0);
  if (type == "IKVIntType") return Variant::I4(1);
  if (type == "IKVBoolType") return Variant::Bool(true);
  if (type == "IKVTimeIntervalType") return Variant::I2(60);
  if (type.starts_with("IKVEN") || type == "IENAccountTypeList") return Variant::I4(0);
  return Variant::R8(1);  // amounts, prices, percentages, quantities
}

void Fill(IDispatch* object, const Entry& e);

// Gives the child `c` of `object` a value, or fills what it makes.
void FillChild(IDispatch* object, const Child& c) {
  const bool list = c.kind == ChildKind::kValueList || c.kind == ChildKind::kAggregateList;
  const std::string name = std::string(c.element) + (list ? "List" : "");
  SCOPED_TRACE(name);
  ComPtr<IDispatch> child = Late{object}.Object(std::u16string(name.begin(), name.end()));
  ASSERT_TRUE(child);
  const std::string_view type = c.type;
  Late call{child.Get()};
  switch (c.kind) {
    case ChildKind::kValue:
      call.Method(u"SetValue", {SomeValue(type)});
      break;
    case ChildKind::kValueList:
      call.Method(u"Add", {SomeValue(type)});
      break;
    case ChildKind::kAggregate:
      if (type == "IKVBaseRef") {
        Late{Late{child.Get()}.Object(u"FullName").Get()}.Method(u"SetValue", {Variant::Str(u"x")});
      } else {
        const Entry* inner = EntryOfInterface(type);
        ASSERT_NE(inner, nullptr);
        Fill(child.Get(), *inner);
      }
      return;
    case ChildKind::kAggregateList: {
      Variant element = call.Method(u"Append");
      ASSERT_EQ(call.hr, S_OK);
      ASSERT_EQ(element->vt, VT_DISPATCH);
      const Entry* list_entry = EntryOfInterface(type);
      ASSERT_NE(list_entry, nullptr);
      const Entry* inner = EntryNamed(list_entry->element_class);
      ASSERT_NE(inner, nullptr);
      Fill(element->pdispVal, *inner);
      return;
    }
  }
  EXPECT_EQ(call.hr, S_OK);
}

// Gives `object` what it needs to verify as required: each required child (an OR choice its
// first alternative), or its first child when none is required, so that it holds data.
void Fill(IDispatch* object, const Entry& e) {
  SCOPED_TRACE(e.name);
  bool any = false;
  if (e.group != GroupKind::kOrChoice) {
    for (const Child& c : e.children) {
      if (!c.required) continue;
      FillChild(object, c);
      any = true;
    }
  }
  if (!any) FillChild(object, e.children.front());
}

TEST(AllTransactionKinds, OneMessageSetHoldsEachKindAndWritesAndVerifies) {
  auto set = NewSet(1, 1);
  ComPtr<IDispatch> late_set;
  ASSERT_EQ(set->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(late_set.GetAddressOf())), S_OK);
  for (std::string_view kind : kKinds) {
    SCOPED_TRACE(std::string(kind));
    const Kind k = KindNamed(kind);
    ASSERT_NE(k.request, nullptr);
    ASSERT_NE(k.request->class_name, nullptr);
    const std::string method = "Append" + std::string(kind) + "Rq";
    Late append{late_set.Get()};
    Variant made = append.Method(std::u16string(method.begin(), method.end()));
    ASSERT_EQ(append.hr, S_OK);
    ASSERT_EQ(made->vt, VT_DISPATCH);
    ASSERT_NE(made->pdispVal, nullptr);
    const Entry* e = EntryNamed(k.request->class_name);
    ASSERT_NE(e, nullptr);
    Fill(made->pdispVal, *e);
  }
  const Verdict v = VerifySet(set.Get());
  EXPECT_TRUE(v.ok) << v.text;
  const std::string lines = RequestLines(set.Get());
  std::size_t at = 0;
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const std::string start = "<" + std::string(kKinds[i]) + "Rq requestID = \"" + std::to_string(i) + "\">";
    const std::size_t found = lines.find(start, at);
    ASSERT_NE(found, std::string::npos) << start;
    at = found + start.size();
  }
  // What the filling gave some of them, written where each belongs.
  for (const char* written : {"<IsAutoApply>1</IsAutoApply>", "<JournalDebitLine>\r\n<AccountRef>",
                              "<JournalCreditLine>\r\n<AccountRef>", "<ListDelType>Account</ListDelType>\r\n<ListID>1-1</ListID>",
                              "<TxnVoidType>Invoice</TxnVoidType>", "<PurchaseOrderLineAdd>\r\n<ItemRef>"})
    EXPECT_NE(lines.find(written), std::string::npos) << written;
}

// ---- one answer of every kind ------------------------------------------------------------------

// A record of `e` holding its first child, which is a value for every record: "1" does for any
// value read from a response.
std::string RecordOf(const Entry& e) {
  const std::string first = std::string("<") + e.children.front().element + ">1</" + e.children.front().element + ">\r\n";
  if (e.group == GroupKind::kTransparent) return first;
  return "<" + std::string(e.type_name) + ">\r\n" + first + "</" + e.type_name + ">\r\n";
}

TEST(AllTransactionKinds, OneResponseDocumentHoldsEachKindWithItsTypeAndDetail) {
  std::string responses;
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const Kind k = KindNamed(kKinds[i]);
    ASSERT_NE(k.request, nullptr);
    const Entry* detail = EntryNamed(k.request->detail);
    ASSERT_NE(detail, nullptr) << k.request->detail;
    const Entry* record = detail->is_list ? EntryNamed(detail->element_class) : detail;
    ASSERT_NE(record, nullptr);
    const std::string rs = std::string(kKinds[i]) + "Rs";
    responses += "<" + rs + " requestID=\"" + std::to_string(i) +
                 "\" statusCode=\"0\" statusSeverity=\"Info\" statusMessage=\"Status OK\">\r\n" + RecordOf(*record) +
                 "</" + rs + ">\r\n";
  }
  const Parsed p = ParseResponses(responses, 1, 1);
  ASSERT_EQ(p.hr, S_OK) << p.error;
  ComPtr<IResponseList> list;
  ASSERT_EQ(p.set->get_ResponseList(list.GetAddressOf()), S_OK);
  LONG count = 0;
  ASSERT_EQ(list->Count(&count), S_OK);
  ASSERT_EQ(count, static_cast<LONG>(std::size(kKinds)));
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    SCOPED_TRACE(std::string(kKinds[i]));
    const Kind k = KindNamed(kKinds[i]);
    ComPtr<IResponse> response;
    ASSERT_EQ(list->GetAt(static_cast<LONG>(i), response.GetAddressOf()), S_OK);
    ASSERT_TRUE(response);
    ComPtr<IResponseType> type;
    ASSERT_EQ(response->get_Type(type.GetAddressOf()), S_OK);
    SHORT value = 0;
    ASSERT_EQ(type->GetValue(&value), S_OK);
    EXPECT_EQ(value, 1001 + k.index);
    kvcom::Bstr name;
    ASSERT_EQ(type->GetAsString(name.Out()), S_OK);
    EXPECT_EQ(name.Utf8(), std::string(kKinds[i]) + "Rs");
    ComPtr<IKVBase> detail;
    ASSERT_EQ(response->get_Detail(detail.GetAddressOf()), S_OK);
    ASSERT_TRUE(detail);
    EXPECT_EQ(TypeOfObject(detail.Get()).name, std::string(k.request->detail + 1));
    void* typed = nullptr;
    ASSERT_EQ(detail->QueryInterface(EntryNamed(k.request->detail)->iid, &typed), S_OK);
    static_cast<IUnknown*>(typed)->Release();
  }
}

// ---- the type library ----------------------------------------------------------------------------

// Every interface reachable from `e`, and the enums of the OR choices and enum values on the way.
void Reach(const Entry& e, std::set<std::string>& interfaces, std::set<std::string>& enums) {
  if (!interfaces.insert(e.interface_name).second) return;
  if (e.is_list) {
    if (const Entry* element = EntryNamed(e.element_class)) Reach(*element, interfaces, enums);
    return;
  }
  if (e.group == GroupKind::kOrChoice) enums.insert("EN" + std::string(e.name + 1));
  for (const Child& c : e.children) {
    const std::string_view type = c.type;
    if (const Entry* inner = EntryOfInterface(type)) {
      Reach(*inner, interfaces, enums);
    } else {
      interfaces.insert(std::string(type));
      if (type.starts_with("IKVEN")) enums.insert("EN" + std::string(type.substr(5, type.size() - 5 - 4)));
    }
  }
}

TEST(AllTransactionKinds, TheTypeLibraryListsEveryInterfaceAndEnumTheyReach) {
  std::set<std::string> interfaces, enums{"ENResponseType", "ENObjectType"};
  for (std::string_view kind : kKinds) {
    const Kind k = KindNamed(kind);
    ASSERT_NE(k.request, nullptr);
    for (const char* cls : {k.request->class_name, k.request->detail}) {
      const Entry* e = EntryNamed(cls);
      ASSERT_NE(e, nullptr) << cls;
      Reach(*e, interfaces, enums);
    }
  }
  // Every kind of subsystem 4 reaches these (the deletion and void kinds, the payment's
  // transaction type, the bill filter's paid status).
  for (const char* name : {"ENListDelType", "ENTxnDelType", "ENTxnVoidType", "ENTxnType", "ENPaidStatus",
                           "ENORTxnQuery", "ENORPurchaseOrderLineAdd", "ENORItemLineRet"})
    EXPECT_TRUE(enums.count(name)) << name;

  const kvcom::TypeLibDesc& library = kvfc1::TypeLibrary();
  std::set<std::string> listed_interfaces, listed_enums;
  for (std::size_t i = 0; i < library.interface_count; ++i) listed_interfaces.insert(library.interfaces[i]->name);
  for (std::size_t i = 0; i < library.enum_count; ++i) listed_enums.insert(library.enums[i]->name);
  for (const std::string& name : interfaces) EXPECT_TRUE(listed_interfaces.count(name)) << name;
  for (const std::string& name : enums) EXPECT_TRUE(listed_enums.count(name)) << name;
}

}  // namespace
