// The message set: the request document, requestIDs, the version gate, verification texts
// and attributes.
#include <gtest/gtest.h>

#include "com/errorinfo.h"
#include "com/registry.h"
#include "kvfc1/classes.h"
#include "kvfc1/errors.h"
#include "msgset.h"

namespace {

using kvcom::Bstr;
using kvcom::ComPtr;
using kvfc1::CMsgSetRequest;

// Makes the object straight from its class, with no registry or session manager, and gives it its
// version before any request can be appended, since the version decides which requests are
// accepted.
ComPtr<IMsgSetRequest> NewSet(SHORT major, SHORT minor) {
  CMsgSetRequest* set = CMsgSetRequest::CreateRaw();
  set->SetMessageVersion(major, minor);
  return kvcom::Adopt<IMsgSetRequest>(set);
}

std::string Document(IMsgSetRequest* set) {
  Bstr text;
  EXPECT_EQ(set->ToXMLString(text.Out()), S_OK);
  return text.Utf8();
}

struct Verdict {
  bool ok;
  std::string text;
};
// Verify returns S_OK for an incomplete set as well; the verdict is in the flag and the reasons
// are in the text. Callers must therefore look at ok, not at the HRESULT.
Verdict VerifyOf(IMsgSetRequest* set) {
  Bstr text;
  VARIANT_BOOL ok = VARIANT_FALSE;
  EXPECT_EQ(set->Verify(text.Out(), &ok), S_OK);
  return {ok == VARIANT_TRUE, text.Utf8()};
}

// A failed ASSERT leaves only this helper, and the calling test goes on.
void SetOnError(IMsgSetRequest* set, ENRqOnError value) {
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  ASSERT_EQ(attributes->put_OnError(value), S_OK);
}

// The version of the set appears inside the public identifier, here 1.1. The system identifier is
// the default one, so tests using this head need the registry setting for it to be absent.
const std::string kHead11 =
    "<?xml version=\"1.0\" ?>\r\n"
    "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.1//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n";

}  // namespace

// The whole document is compared, so the spaces around each equals sign and the CRLF line ends
// count. A query with an object gets an opening and a closing tag even when nothing is filled in,
// while the host query, which has no object, is a single self-closing tag.
TEST(MessageSet, WritesTheDocumentOfACustomerAndAHostQuery) {
  auto set = NewSet(1, 1);
  SetOnError(set.Get(), roeStop);
  ComPtr<ICustomerQuery> query;
  ASSERT_EQ(set->AppendCustomerQueryRq(query.GetAddressOf()), S_OK);
  ASSERT_EQ(set->AppendHostQueryRq(), S_OK);
  EXPECT_EQ(Document(set.Get()), kHead11 +
                                     "<KVXML>\r\n"
                                     "<KVXMLMsgsRq onError = \"stopOnError\">\r\n"
                                     "<CustomerQueryRq requestID = \"0\">\r\n"
                                     "</CustomerQueryRq>\r\n"
                                     "<HostQueryRq requestID = \"1\"/>\r\n"
                                     "</KVXMLMsgsRq>\r\n"
                                     "</KVXML>\r\n");
  EXPECT_TRUE(VerifyOf(set.Get()).ok);
}

// Attributes are written only once they exist and have been put. The puts below run new, old,
// onError, yet the document shows onError, old, new: the writer fixes the order, not the client.
TEST(MessageSet, AnEmptySetAndAttributesInTheirOrder) {
  auto set = NewSet(1, 0);
  EXPECT_NE(Document(set.Get()).find("<KVXML>\r\n<KVXMLMsgsRq>\r\n</KVXMLMsgsRq>\r\n</KVXML>\r\n"), std::string::npos)
      << "no attributes object: no attributes";
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  ComPtr<IAttributesRqSet> again;
  ASSERT_EQ(set->get_Attributes(again.GetAddressOf()), S_OK);
  EXPECT_EQ(attributes.Get(), again.Get()) << "made once and kept";
  ASSERT_EQ(attributes->put_NewMessageSetID(Bstr(u"new & \u00e9")), S_OK);
  ASSERT_EQ(attributes->put_OldMessageSetID(Bstr(u"old")), S_OK);
  ASSERT_EQ(attributes->put_OnError(roeRollback), S_OK);
  // Escaping happens on writing: the ampersand becomes &amp; and U+00E9 becomes its decimal
  // reference, 233. The getter below still returns the text as it was put.
  EXPECT_NE(Document(set.Get()).find("<KVXMLMsgsRq onError = \"rollbackOnError\" oldMessageSetID = \"old\" "
                                     "newMessageSetID = \"new &amp; &#233;\">\r\n"),
            std::string::npos);
  Bstr text;
  ASSERT_EQ(attributes->get_NewMessageSetID(text.Out()), S_OK);
  EXPECT_EQ(text, u"new & \u00e9");
  // Starts at a value other than the expected one, so a getter that wrote nothing would be
  // noticed.
  ENRqOnError value = roeStop;
  ASSERT_EQ(attributes->get_OnError(&value), S_OK);
  EXPECT_EQ(value, roeRollback);
}

// The two kinds of attribute differ when nothing was put: onError reports KV_E_NOT_SET, while an
// identifier succeeds with an empty text. The values 3 and -1 have no enumerator, hence the casts.
TEST(MessageSet, OnErrorRules) {
  auto set = NewSet(1, 1);
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  ENRqOnError value = roeStop;
  EXPECT_EQ(attributes->get_OnError(&value), kvfc1::KV_E_NOT_SET);
  EXPECT_EQ(attributes->put_OnError(static_cast<ENRqOnError>(3)), kvfc1::KV_E_ENUM_RANGE);
  EXPECT_EQ(attributes->put_OnError(static_cast<ENRqOnError>(-1)), kvfc1::KV_E_ENUM_RANGE);
  EXPECT_EQ(attributes->get_OnError(&value), kvfc1::KV_E_NOT_SET) << "a refused put changes nothing";
  Bstr empty;
  ASSERT_EQ(attributes->get_OldMessageSetID(empty.Out()), S_OK);
  EXPECT_EQ(empty, u"") << "an empty text when nothing was put";
}

// Putting null withdraws the earlier "old", whereas an empty text is kept and written as an empty
// attribute. Both read back as an empty text, so only the document tells them apart.
TEST(MessageSet, IdentifiersPutAsNullAreNotWrittenAndEmptyOnesAre) {
  auto set = NewSet(1, 0);
  ComPtr<IAttributesRqSet> attributes;
  ASSERT_EQ(set->get_Attributes(attributes.GetAddressOf()), S_OK);
  ASSERT_EQ(attributes->put_OldMessageSetID(Bstr(u"old")), S_OK);
  ASSERT_EQ(attributes->put_OldMessageSetID(nullptr), S_OK);
  ASSERT_EQ(attributes->put_NewMessageSetID(Bstr(u"")), S_OK);
  EXPECT_NE(Document(set.Get()).find("<KVXMLMsgsRq newMessageSetID = \"\">\r\n"), std::string::npos)
      << Document(set.Get());
  // Filled beforehand so that the empty result must come from the getter.
  Bstr text(u"x");
  ASSERT_EQ(attributes->get_OldMessageSetID(text.Out()), S_OK);
  EXPECT_EQ(text, u"");
}

// The number is the request's position across all kinds of request: employee 0, customer 1,
// company 2. After clearing, the host query is 0 again, so an identifier is unique only within the
// set's present contents.
TEST(MessageSet, RequestIdsCountFromZeroAndRestartAfterClearing) {
  auto set = NewSet(1, 1);
  ComPtr<IEmployeeQuery> employees;
  ComPtr<ICustomerQuery> customers;
  ASSERT_EQ(set->AppendEmployeeQueryRq(employees.GetAddressOf()), S_OK);
  ASSERT_EQ(set->AppendCustomerQueryRq(customers.GetAddressOf()), S_OK);
  ASSERT_EQ(set->AppendCompanyQueryRq(), S_OK);
  const std::string doc = Document(set.Get());
  EXPECT_NE(doc.find("<EmployeeQueryRq requestID = \"0\">"), std::string::npos);
  EXPECT_NE(doc.find("<CustomerQueryRq requestID = \"1\">"), std::string::npos);
  EXPECT_NE(doc.find("<CompanyQueryRq requestID = \"2\"/>"), std::string::npos);
  ASSERT_EQ(set->ClearRequests(), S_OK);
  ASSERT_EQ(set->AppendHostQueryRq(), S_OK);
  EXPECT_NE(Document(set.Get()).find("<HostQueryRq requestID = \"0\"/>"), std::string::npos);
  // The objects the client holds stay usable after the set dropped them.
  ComPtr<IORListQuery> choice;
  EXPECT_EQ(employees->get_ORListQuery(choice.GetAddressOf()), S_OK);
}

TEST(MessageSet, SixRequestsCameWithVersion11) {
  auto old_set = NewSet(1, 0);
  auto new_set = NewSet(1, 1);
  using Append = HRESULT (*)(IMsgSetRequest*);
  // Lambdas without captures convert to plain function pointers, which lets calls of different
  // signatures share one table. Each lambda's own pointer is released on return, and the set must
  // keep the request by itself.
  const struct {
    const char* name;
    Append append;
  } gated[] = {
      {"ListDelRq", [](IMsgSetRequest* s) { ComPtr<IListDel> o; return s->AppendListDelRq(o.GetAddressOf()); }},
      {"PreferencesQueryRq", [](IMsgSetRequest* s) { return s->AppendPreferencesQueryRq(); }},
      {"ReceivePaymentAddRq",
       [](IMsgSetRequest* s) { ComPtr<IReceivePaymentAdd> o; return s->AppendReceivePaymentAddRq(o.GetAddressOf()); }},
      {"ReceivePaymentQueryRq",
       [](IMsgSetRequest* s) { ComPtr<IReceivePaymentQuery> o; return s->AppendReceivePaymentQueryRq(o.GetAddressOf()); }},
      {"TxnDelRq", [](IMsgSetRequest* s) { ComPtr<ITxnDel> o; return s->AppendTxnDelRq(o.GetAddressOf()); }},
      {"TxnVoidRq", [](IMsgSetRequest* s) { ComPtr<ITxnVoid> o; return s->AppendTxnVoidRq(o.GetAddressOf()); }},
  };
  // The same two sets serve every row, so new_set gathers six requests while old_set must stay
  // empty, as the check after the loop confirms.
  for (const auto& g : gated) {
    EXPECT_EQ(g.append(old_set.Get()), kvfc1::KV_E_NOT_IN_VERSION) << g.name;
    // Read directly after the refused append, before the next call can replace the thread's error
    // information.
    EXPECT_EQ(kvcom::TakeErrorDescription(), u"This request is not supported in the specified kvXML version.")
        << g.name;
    EXPECT_EQ(g.append(new_set.Get()), S_OK) << g.name;
  }
  EXPECT_NE(Document(old_set.Get()).find("<KVXMLMsgsRq>\r\n</KVXMLMsgsRq>"), std::string::npos)
      << "nothing was appended at 1.0";
}

// Goes through the verdicts in steps on one set: no onError, one incomplete request, an incomplete
// request beside a complete one, and at last a set with nothing missing.
TEST(MessageSet, VerificationTexts) {
  auto set = NewSet(1, 1);
  Verdict v = VerifyOf(set.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Missing 'onError' attribute. \r\n");

  SetOnError(set.Get(), roeContinue);
  ComPtr<ICustomerAdd> add;
  ASSERT_EQ(set->AppendCustomerAddRq(add.GetAddressOf()), S_OK);
  v = VerifyOf(set.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "CustomerAdd\r\nName: required field is missing\r\nEnd of CustomerAdd\r\n")
      << "one failing request: no Request[] line";

  ASSERT_EQ(set->ClearRequests(), S_OK);
  // With two requests in the set the failing one gets a heading, although again only one fails.
  // The index in it counts from zero like requestID, and the complete query at position 0 adds no
  // text.
  ComPtr<ICustomerQuery> query;
  ASSERT_EQ(set->AppendCustomerQueryRq(query.GetAddressOf()), S_OK);
  // The pointer still holds the request that was cleared from the set. It is released first and
  // then receives the new one, which is the object whose name is filled in below.
  ASSERT_EQ(set->AppendCustomerAddRq(add.ReleaseAndGetAddressOf()), S_OK);
  v = VerifyOf(set.Get());
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.text, "Request[1]: CustomerAddRq\r\nCustomerAdd\r\nName: required field is missing\r\nEnd of CustomerAdd\r\n");

  ComPtr<IKVStringType> name;
  // The set keeps the object itself, not a copy, so a value set through the client's pointer after
  // the append changes both the verdict and the document.
  ASSERT_EQ(add->get_Name(name.GetAddressOf()), S_OK);
  ASSERT_EQ(name->SetValue(Bstr(u"Caf\u00e9")), S_OK);
  v = VerifyOf(set.Get());
  EXPECT_TRUE(v.ok);
  EXPECT_EQ(v.text, "");
  EXPECT_NE(Document(set.Get()).find("<CustomerAddRq requestID = \"1\">\r\n<CustomerAdd>\r\n<Name>Caf&#233;</Name>\r\n"
                                     "</CustomerAdd>\r\n</CustomerAddRq>\r\n"),
            std::string::npos);
}

// The setting is read once and again after each change, for sets made before the change too.
TEST(MessageSet, TheDoctypeSystemIdentifierIsASetting) {
  // Cuts out the DOCTYPE line including its newline, hence the + 1. The XML declaration with its
  // CRLF takes 24 characters, so start is 24 here. Were there no DOCTYPE, substr would throw and
  // the test would fail.
  const auto doctype = [](IMsgSetRequest* set) {
    const std::string doc = Document(set);
    const std::size_t start = doc.find("<!DOCTYPE");
    return doc.substr(start, doc.find('\n', start) + 1 - start);
  };
  const std::string kDefault =
      "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' 'http://kvxml.invalid/dtd/kvxml.dtd'>\r\n";
  // This one set is kept through all the changes, which shows that the identifier is looked up
  // when the document is written, not when the set is made.
  auto set = NewSet(1, 0);
  EXPECT_EQ(doctype(set.Get()), kDefault);
  ASSERT_EQ(kvcom::registry::SetString(kvfc1::kSettingsKey, kvfc1::kDoctypeSystemIdValue, "file:///dtd/kvxml.dtd"), S_OK);
  // rfind with position 0 can match only at the very start, so a result of 0 means that the
  // document begins with this text.
  EXPECT_EQ(Document(set.Get()).rfind("<?xml version=\"1.0\" ?>\r\n"
                                     "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' 'file:///dtd/kvxml.dtd'>\r\n"
                                     "<KVXML>\r\n",
                                     0),
            0u);
  // Only the case of the last three letters differs, so neither a comparison of lengths nor one
  // that ignores case would notice the change.
  ASSERT_EQ(kvcom::registry::SetString(kvfc1::kSettingsKey, kvfc1::kDoctypeSystemIdValue, "file:///dtd/kvxml.DTD"), S_OK);
  EXPECT_EQ(doctype(set.Get()), "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' 'file:///dtd/kvxml.DTD'>\r\n")
      << "a change of the same length";
  ASSERT_EQ(kvcom::registry::SetString(kvfc1::kSettingsKey, kvfc1::kDoctypeSystemIdValue, ""), S_OK);
  EXPECT_EQ(doctype(set.Get()), kDefault) << "an empty setting is no setting";
  // Removes the key so that tests expecting the default identifier do not depend on the order in
  // which they run.
  ASSERT_EQ(kvcom::registry::DeleteTree(kvfc1::kSettingsKey), S_OK);
  EXPECT_EQ(doctype(NewSet(1, 0).Get()), kDefault);
}

// Takes the road of a scripting client: names are turned into identifiers through IDispatch, and a
// request is appended through Invoke alone.
TEST(MessageSet, LateBoundAppendAndAttributes) {
  auto set = NewSet(1, 1);
  ComPtr<IDispatch> disp;
  ASSERT_EQ(set.As(&disp), S_OK);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"AppendItemNonInventoryAddRq"),
                      const_cast<LPOLESTR>(u"AppendSalesTaxCodeQueryRq"), const_cast<LPOLESTR>(u"Verify")};
  DISPID ids[3] = {};
  // One name per call, because GetIDsOfNames takes the first name as the member and any further
  // ones as names of its parameters.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, &names[i], 1, 0, &ids[i]), S_OK);
  // Late-bound clients may store these numbers, so adding or reordering methods must not shift
  // them.
  EXPECT_EQ(ids[0], 6) << "identifier 5 is not used";
  EXPECT_EQ(ids[1], 126);
  EXPECT_EQ(ids[2], 4);
  kvcom::Variant result;
  // No argument is passed for the method's output pointer; the new request comes back as the
  // result, an IDispatch in the variant, from which the typed interface is then queried.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  LPOLESTR customer = const_cast<LPOLESTR>(u"AppendCustomerQueryRq");
  DISPID id = 0;
  ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, &customer, 1, 0, &id), S_OK);
  ASSERT_EQ(disp->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &none, result.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(result->vt, VT_DISPATCH);
  ComPtr<ICustomerQuery> query;
  ASSERT_EQ(result->pdispVal->QueryInterface(IID_PPV_ARGS(query.GetAddressOf())), S_OK);
}
