// Value, enum and object-type objects driven late-bound, as an automation client drives them.
#include <gtest/gtest.h>

#include <vector>
#include <string>

#include "kvfc1/enums.h"
#include "kvfc1/object_type.h"
#include "kvfc1/values.h"
#include "value_testing.h"

using kvcom::ComPtr;
using kvcom::Variant;
using kvfc1_test::Documentation;
using kvfc1_test::LateCall;

namespace {

using Doc = std::pair<std::string, std::string>;

TEST(ValueDispatch, AmountThroughIDispatch) {
  ComPtr<IKVAmountType> amount;
  ASSERT_EQ(kvfc1::CKVAmountType::Create(amount.GetAddressOf()), S_OK);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(amount.As(&disp), S_OK);
  // LateCall holds the bare pointer without a reference of its own, so disp has to outlive it.
  LateCall call{disp.Get()};

  // Ids 1 to 4 are the members inherited from the base interface and 5 to 8 the amount's own. The
  // lower-case last entry shows that names are matched without regard to case.
  const std::pair<const char16_t*, DISPID> ids[] = {{u"IsSet", 1},       {u"IsEmpty", 2},    {u"Unset", 3},
                                                    {u"SetEmpty", 4},    {u"SetValue", 5},   {u"GetValue", 6},
                                                    {u"SetAsString", 7}, {u"getasstring", 8}};
  for (const auto& [name, id] : ids) {
    EXPECT_EQ(call.Id(name), id);
    EXPECT_EQ(call.hr, S_OK);
  }
  EXPECT_EQ(Documentation(disp.Get(), 5), (Doc{"SetValue", "method SetValue"}));
  EXPECT_EQ(Documentation(disp.Get(), 6), (Doc{"GetValue", "method GetValue"}));
  EXPECT_EQ(Documentation(disp.Get(), 8), (Doc{"GetAsString", "method GetAsString"}));
  EXPECT_EQ(Documentation(disp.Get(), 1), (Doc{"IsSet", "method IsSet"}));
  // Id -1 is MEMBERID_NIL, which asks for the documentation of the interface itself instead of a
  // member.
  EXPECT_EQ(Documentation(disp.Get(), -1), (Doc{"IKVAmountType", "IKVAmountType Interface"}));

  Variant set = call.Invoke(u"IsSet");
  ASSERT_EQ(call.hr, S_OK);
  EXPECT_EQ(set->vt, VT_BOOL);
  EXPECT_EQ(set->boolVal, VARIANT_FALSE);

  call.Invoke(u"SetValue", {Variant::Str(u"12.5")});  // coerced to a double
  ASSERT_EQ(call.hr, S_OK);
  // The text form carries two decimals, "12.50", while GetValue below returns the plain double
  // 12.5.
  Variant text = call.Invoke(u"GetAsString");
  ASSERT_EQ(call.hr, S_OK);
  ASSERT_EQ(text->vt, VT_BSTR);
  EXPECT_EQ(kvcom::BstrView(text->bstrVal), u"12.50");
  Variant x = call.Invoke(u"GetValue");
  EXPECT_EQ(x->vt, VT_R8);
  EXPECT_EQ(x->dblVal, 12.5);

  // A refusal reaches the client as the member's own code.
  call.Invoke(u"SetValue", {Variant::R8(0.005)});
  EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(call.excep.scode, kvfc1::KV_E_INVALID_VALUE);

  call.Invoke(u"SetEmpty");
  ASSERT_EQ(call.hr, S_OK);
  Variant empty = call.Invoke(u"IsEmpty");
  EXPECT_EQ(empty->boolVal, VARIANT_TRUE);
  // An emptied value and an unset one both refuse GetValue, but with different codes:
  // KV_E_SET_EMPTY here, KV_E_NOT_SET after Unset.
  call.Invoke(u"GetValue");
  EXPECT_EQ(call.excep.scode, kvfc1::KV_E_SET_EMPTY);
  // A wrong argument count comes back in hr itself, not as DISP_E_EXCEPTION with a code in excep,
  // because it is the dispatch layer that refuses and not the member.
  call.Invoke(u"Unset", {Variant::I4(1)});
  EXPECT_EQ(call.hr, DISP_E_BADPARAMCOUNT);
  call.Invoke(u"Unset");
  ASSERT_EQ(call.hr, S_OK);
  call.Invoke(u"GetValue");
  EXPECT_EQ(call.excep.scode, kvfc1::KV_E_NOT_SET);
}

TEST(ValueDispatch, HelpStringsOfEveryValueInterface) {
  const auto tables = kvfc1::ValueDispInterfaces();
  ASSERT_EQ(tables.size(), 12u);
  EXPECT_STREQ(tables[0]->name, "IBasicPropertyType");
  std::vector<IID> iids;
  for (const kvcom::DispInterface* table : tables) {
    SCOPED_TRACE(table->name);
    // The id is compared with those of earlier tables before it is added to the list, so a table
    // is not matched against itself. An id copied from another interface would fail here.
    for (const IID& seen : iids) EXPECT_FALSE(seen == table->iid);
    iids.push_back(table->iid);
    EXPECT_EQ(table->iid, kvcom::ProjectGuid((std::string("iid:") + table->name).c_str()));
    // The first table is the shared root; the others must name it directly as their base, with no
    // level in between.
    if (table != tables[0]) {
      EXPECT_EQ(table->base, tables[0]);
    }
    for (std::uint16_t i = 0; i < table->member_count; ++i) {
      const kvcom::DispMember& m = table->members[i];
      // The root numbers its members from 1. Its four members use up ids 1 to 4, so a derived
      // table starts at 5: index 0 gives 5 and index 1 gives 6.
      EXPECT_EQ(m.id, table == tables[0] ? i + 1 : i + 5);
      std::string help = std::string("method ") + m.name;
      // The time interval is the one interface whose help strings differ, because its numbers
      // carry a unit.
      if (std::string_view(table->name) == "IKVTimeIntervalType") help += " in minutes";
      EXPECT_STREQ(m.help, help.c_str());
    }
  }
}

TEST(ValueDispatch, TimeIntervalInMinutes) {
  ComPtr<IKVTimeIntervalType> interval;
  ASSERT_EQ(kvfc1::CKVTimeIntervalType::Create(interval.GetAddressOf()), S_OK);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(interval.As(&disp), S_OK);
  EXPECT_EQ(Documentation(disp.Get(), 5), (Doc{"SetValue", "method SetValue in minutes"}));
  EXPECT_EQ(Documentation(disp.Get(), 6), (Doc{"GetValue", "method GetValue in minutes"}));
  LateCall call{disp.Get()};
  call.Invoke(u"SetValue", {Variant::I4(90)});
  ASSERT_EQ(call.hr, S_OK);
  // The argument went in as a 32-bit integer and the result comes back as VT_I2, since the member
  // works with a short.
  Variant m = call.Invoke(u"GetValue");
  EXPECT_EQ(m->vt, VT_I2);
  EXPECT_EQ(m->iVal, 90);
  call.Invoke(u"SetValue", {Variant::I4(70000)});  // does not fit the parameter
  // The largest short is 32767, so the coercion fails before SetValue can run. That is why the
  // code is in hr and excep is not looked at.
  EXPECT_EQ(call.hr, DISP_E_OVERFLOW);
}

TEST(ValueDispatch, EnumThroughIDispatch) {
  ComPtr<IKVENActiveStatusType> status;
  ASSERT_EQ(kvfc1::CKVENActiveStatusType::Create(status.GetAddressOf()), S_OK);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(status.As(&disp), S_OK);
  EXPECT_EQ(Documentation(disp.Get(), 5), (Doc{"SetValue", "method SetValue"}));
  EXPECT_EQ(Documentation(disp.Get(), 6), (Doc{"GetValue", "method GetValue"}));
  EXPECT_EQ(Documentation(disp.Get(), 7), (Doc{"SetAsString", "method SetAsString"}));
  EXPECT_EQ(Documentation(disp.Get(), 8), (Doc{"GetAsString", "method GetAsString"}));
  EXPECT_EQ(Documentation(disp.Get(), 4), (Doc{"SetEmpty", "method SetEmpty"}));

  LateCall call{disp.Get()};
  // A 16-bit argument is accepted although GetValue below returns VT_I4; the dispatch layer widens
  // it to the enum's type.
  call.Invoke(u"SetValue", {Variant::I2(2)});
  ASSERT_EQ(call.hr, S_OK);
  Variant word = call.Invoke(u"GetAsString");
  EXPECT_EQ(kvcom::BstrView(word->bstrVal), u"All");
  call.Invoke(u"SetAsString", {Variant::Str(u"InactiveOnly")});
  ASSERT_EQ(call.hr, S_OK);
  Variant value = call.Invoke(u"GetValue");
  EXPECT_EQ(value->vt, VT_I4);
  EXPECT_EQ(value->lVal, asInactiveOnly);
  // Unlike 70000 for the interval, 3 fits the parameter type. It gets through coercion and is
  // refused by the member, so the client sees DISP_E_EXCEPTION with the code in excep.
  call.Invoke(u"SetValue", {Variant::I4(3)});
  EXPECT_EQ(call.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(call.excep.scode, kvfc1::KV_E_ENUM_RANGE);
}

TEST(ValueDispatch, ObjectTypeThroughIDispatch) {
  ComPtr<IObjectType> type;
  ASSERT_EQ(kvfc1::CObjectType::Create(type.GetAddressOf(), otKVBaseRefList, "KVBaseRefList"), S_OK);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(type.As(&disp), S_OK);
  EXPECT_EQ(Documentation(disp.Get(), -1).first, "IObjectType");
  // GetValue has id 1 here, not 6, because IObjectType does not build on the value interfaces and
  // their four base members.
  EXPECT_EQ(Documentation(disp.Get(), 1), (Doc{"GetValue", "method GetValue"}));
  LateCall call{disp.Get()};
  Variant v = call.Invoke(u"GetValue");
  ASSERT_EQ(call.hr, S_OK);
  EXPECT_EQ(v->vt, VT_I2);
  EXPECT_EQ(v->iVal, 104);
  Variant name = call.Invoke(u"GetAsString");
  EXPECT_EQ(kvcom::BstrView(name->bstrVal), u"KVBaseRefList");

  ComPtr<IResponseType> response;
  ASSERT_EQ(kvfc1::CObjectType::CreateResponseType(response.GetAddressOf(), 5, u"X"), S_OK);
  ComPtr<IDispatch> rdisp;
  ASSERT_EQ(response.As(&rdisp), S_OK);
  EXPECT_EQ(Documentation(rdisp.Get(), -1).first, "IResponseType");
  LateCall rcall{rdisp.Get()};
  // IResponseType inherits from IObjectType, so this call shows that a name look-up on the derived
  // interface also finds the inherited member.
  Variant rv = rcall.Invoke(u"GetValue");
  EXPECT_EQ(rv->iVal, 5);
}

TEST(ValueDispatch, TablesDescribeTheInterfacesInTheTypeLibraryText) {
  std::vector<const kvcom::DispInterface*> interfaces;
  for (const auto& list : {kvfc1::ValueDispInterfaces(), kvfc1::EnumDispInterfaces(), kvfc1::ObjectTypeDispInterfaces()})
    interfaces.insert(interfaces.end(), list.begin(), list.end());
  // EnumDescs is called twice, so both results must refer to the same storage for begin and end to
  // form one range.
  std::vector<const kvcom::EnumDesc*> enums(kvfc1::EnumDescs().begin(), kvfc1::EnumDescs().end());
  // The descriptor holds raw pointers into the two vectors. They must stay alive and must not grow
  // until WriteIdl has returned.
  const kvcom::TypeLibDesc lib{"TestLib", kvcom::ProjectGuid("libid:TestLib"), 1, 1, "test", 0x409,
                               interfaces.data(), interfaces.size(), enums.data(), enums.size(), nullptr, 0};
  const std::string idl = kvcom::WriteIdl(lib);
  // The fragments are searched for one by one, so their order in the output is free. The first one
  // spans the whole interface and so pins that the interval has just two members of its own. The
  // enum fragment has no comma after the 8, which pins tvtJournalEntry as the last entry.
  for (const char* line : {
           "interface IKVTimeIntervalType : IBasicPropertyType {\n"
           "    [id(0x5), helpstring(\"method SetValue in minutes\")] HRESULT SetValue([in] short value);\n"
           "    [id(0x6), helpstring(\"method GetValue in minutes\")] HRESULT GetValue([out, retval] short* value);\n"
           "};",
           "[id(0x4), helpstring(\"method SetEmpty\")] HRESULT SetEmpty();",
           "[id(0x5), helpstring(\"method SetValue\")] HRESULT SetValue([in] DATE value);",
           "[id(0x8), helpstring(\"method GetAsString\")] HRESULT GetAsString([out, retval] BSTR* value);",
           "HRESULT GetValue([out, retval] ENTxnVoidType* val);",
           "    tvtJournalEntry = 8\n} ENTxnVoidType;",
           "interface IResponseType : IObjectType {",
       })
    EXPECT_NE(idl.find(line), std::string::npos) << line;
}

}  // namespace
