/*
 * Tests SoapMessage in both directions against the service described by kTestWsdl. Requests are
 * compared byte for byte; handwritten responses are parsed and then queried for the return value,
 * output parameters and fault. The fixture prepares one initialised message, StartRequest puts it
 * in request mode with a method, and Answer leaves that mode again before parsing, which request
 * mode would refuse. Expected types and results depend on the parts kTestWsdl declares for Echo,
 * so a change there can change the outcome here.
 */
#include "soap/soap_message.h"

#include <gtest/gtest.h>

#include "text/utf.h"
#include "test_wsdl.h"

namespace {

// Expected output to the byte, including the order of the namespace declarations. The prefix m is
// missing here because the method element declares it itself.
constexpr char kEnvelopeStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body>";
constexpr char kEnvelopeEnd[] = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Uses the prefix s where requests use SOAP-ENV, so a response is recognised only if the reader
// goes by namespace and not by prefix.
std::string Envelope(const std::string& body, const std::string& extra_ns = "") {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"" + extra_ns +
         "><s:Body>" + body + "</s:Body></s:Envelope>";
}

// googletest builds a new fixture for each test, so no message state passes from one test to
// another. Within a test, msg_ is reused by repeated calls of Answer.
class SoapMessageTest : public testing::Test {
 protected:
  void SetUp() override {
    auto reader = std::make_shared<kvsoap::WsdlReader>();
    // A fatal failure in SetUp keeps the test body from running, so the tests can take a loaded
    // description for granted.
    ASSERT_TRUE(reader->Load(u"Svc", u"SvcSoap", kTestWsdl));
    reader_ = reader;
    ASSERT_TRUE(msg_.Initialize(reader_, u"Svc", u"SvcSoap", u""));
  }
  // Request mode comes first because parameters are refused outside it. The namespace is the one
  // the responses below must use to pass CheckRpcResponse.
  void StartRequest(std::u16string_view method) {
    msg_.SetRequestMode(true);
    msg_.SetMethodName(method);
    msg_.SetMethodNamespace(u"urn:test");
  }
  // The two flags mark the parameter as input and not as output.
  bool Add(std::u16string_view name, const kvcom::Variant& v) { return msg_.AddParameter(u"", name, *v, true, false); }
  std::string Serialized() {
    // A non-fatal check, since ASSERT can't be used in a function that returns a value. If there
    // are no bytes, the empty string makes the caller's comparison fail instead of a null pointer
    // being read.
    EXPECT_TRUE(msg_.Serialize());
    return msg_.RequestBytes() ? *msg_.RequestBytes() : std::string();
  }
  // Reads `response` as the answer to a call of `method`.
  bool Answer(std::u16string_view method, const std::string& response) {
    // The method is set even though no request is sent, because the response element is judged by
    // the name of the method called.
    StartRequest(method);
    msg_.SetRequestMode(false);
    return msg_.TakeResponseBytes(response) && msg_.ParseResponse();
  }

  std::shared_ptr<const kvsoap::WsdlReader> reader_;
  kvsoap::SoapMessage msg_;
};

TEST_F(SoapMessageTest, ACallWithoutParametersIsABodyElementWithoutChildren) {
  // Before the first Serialize there are no bytes, which is reported as null and not as an empty
  // string.
  EXPECT_EQ(msg_.RequestBytes(), nullptr);
  StartRequest(u"Ping");
  EXPECT_EQ(Serialized(), std::string(kEnvelopeStart) + "<m:Ping xmlns:m=\"urn:test\"></m:Ping>" + kEnvelopeEnd);
}

TEST_F(SoapMessageTest, ParametersAreWrittenInOrderWithTheirTypes) {
  StartRequest(u"Echo");
  ASSERT_TRUE(Add(u"mode", kvcom::Variant::Str(u"singleUser")));
  // Covers each kind of character at once: &, < and > are escaped and quotes are not, as this is
  // element content. The carriage return has to become &#13;, because an XML parser would turn a
  // raw one into a line feed. Line feed and tab stay as they are, and the accented letter becomes
  // the UTF-8 bytes C3 A9.
  ASSERT_TRUE(Add(u"text", kvcom::Variant::Str(u"a&b<c>\"d\"\r\n\tCaf\u00e9")));
  // Its type lies in a namespace for which the envelope has no prefix, so the element declares t
  // itself; openMode above can use the m of the method element.
  ASSERT_TRUE(Add(u"other", kvcom::Variant::I4(-42)));
  kvcom::Variant null;
  // VT_NULL is written as xsi:nil with its type, while the default-built variant below gives an
  // empty element with neither.
  null.Out()->vt = VT_NULL;
  ASSERT_TRUE(Add(u"both", null));
  ASSERT_TRUE(Add(u"unknown", kvcom::Variant()));
  // Output-only parameters are not part of the request.
  ASSERT_TRUE(msg_.AddParameter(u"", u"EchoResult", *kvcom::Variant::Str(u"x"), false, true));
  EXPECT_EQ(Serialized(), std::string(kEnvelopeStart) +
                              "<m:Echo xmlns:m=\"urn:test\">"
                              "<mode xsi:type=\"m:openMode\">singleUser</mode>"
                              "<text xsi:type=\"xsd:string\">a&amp;b&lt;c&gt;\"d\"&#13;\n\tCaf\xC3\xA9</text>"
                              "<other xmlns:t=\"urn:other\" xsi:type=\"t:thing\">-42</other>"
                              "<both xsi:type=\"xsd:string\" xsi:nil=\"true\"/>"
                              "<unknown></unknown>"
                              "</m:Echo>" +
                              kEnvelopeEnd);
  // Only the parameters go; method and namespace stay, and the message can be serialised again.
  msg_.ClearParameters();
  EXPECT_EQ(Serialized(), std::string(kEnvelopeStart) + "<m:Echo xmlns:m=\"urn:test\"></m:Echo>" + kEnvelopeEnd);
}

// The variant holds the address of raw and not the text, so target and raw both have to outlive
// it.
TEST_F(SoapMessageTest, ByReferenceValuesAreReadThrough) {
  StartRequest(u"Echo");
  kvcom::Bstr target(u"through");
  BSTR raw = target.Get();
  ASSERT_TRUE(Add(u"text", kvcom::Variant::ByRef(VT_BSTR, &raw)));
  EXPECT_NE(Serialized().find("<text xsi:type=\"xsd:string\">through</text>"), std::string::npos);
}

TEST_F(SoapMessageTest, RefusesWhatXmlCannotCarry) {
  StartRequest(u"Echo");
  // U+0007 is not a character of XML 1.0, not even as a character reference, so escaping could not
  // help.
  EXPECT_FALSE(Add(u"text", kvcom::Variant::Str(u"bell\u0007")));
  // Half of a surrogate pair stands for no character and has no UTF-8 form.
  EXPECT_FALSE(Add(u"text", kvcom::Variant::Str(std::u16string(1, char16_t(0xD800)))));
  // The length is given explicitly; without it the string would end at the zero and only "a" would
  // be tested.
  EXPECT_FALSE(Add(u"text", kvcom::Variant::Str(std::u16string(u"a\0b", 3))));
  // A parameter name becomes an element name, so a space, a colon, which would read as a prefix,
  // and an empty name are refused.
  EXPECT_FALSE(Add(u"bad name", kvcom::Variant::Str(u"x")));
  EXPECT_FALSE(Add(u"a:b", kvcom::Variant::Str(u"x")));
  EXPECT_FALSE(Add(u"", kvcom::Variant::Str(u"x")));
  // The counterpart to the lone half above: U+1F600 is the pair D83D DE00 in UTF-16 and has to
  // pass.
  EXPECT_TRUE(Add(u"text", kvcom::Variant::Str(u"pair \U0001F600 ok")));
  msg_.SetRequestMode(false);
  EXPECT_FALSE(Add(u"text", kvcom::Variant::Str(u"x"))) << "outside request mode";
  EXPECT_FALSE(msg_.Serialize());
  msg_.SetRequestMode(true);
  // An unusable method name shows up when the request is serialised.
  msg_.SetMethodName(u"not a name");
  EXPECT_FALSE(msg_.Serialize());
}

TEST_F(SoapMessageTest, AnUninitializedMessageDoesNothing) {
  kvsoap::SoapMessage m;
  m.SetRequestMode(true);
  m.SetMethodName(u"Ping");
  EXPECT_FALSE(m.AddParameter(u"", u"text", *kvcom::Variant::Str(u"x"), true, false));
  EXPECT_FALSE(m.Serialize());
  EXPECT_FALSE(m.TakeResponseBytes("x"));
  // Both a missing description and one that was never loaded are refused.
  EXPECT_FALSE(m.Initialize(nullptr, u"", u"", u""));
  EXPECT_FALSE(m.Initialize(std::make_shared<kvsoap::WsdlReader>(), u"", u"", u""));
}

// Echo's results are sorted by name. The first EchoResult becomes the return value, and a second
// one is kept as an output parameter, after both, in document order.
TEST_F(SoapMessageTest, ReadsTheReturnValueAndTheOutputParameters) {
  ASSERT_TRUE(Answer(u"Echo", Envelope("<m:EchoResponse xmlns:m=\"urn:test\" "
                                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                       "<both>b1</both><EchoResult>r&amp;1 <![CDATA[<x>]]></EchoResult>"
                                       "<extra xsi:nil=\"true\"/><deep><x>1</x></deep><EchoResult>second</EchoResult>"
                                       "</m:EchoResponse>")));
  EXPECT_FALSE(msg_.IsFault());
  EXPECT_TRUE(msg_.CheckRpcResponse());
  kvcom::Variant rv = msg_.ReturnValue();
  ASSERT_EQ(rv.Type(), VT_BSTR);
  // The entity, the plain text and the CDATA section are joined to one value: "r&1 " and "<x>".
  EXPECT_EQ(kvcom::BstrView(rv->bstrVal), u"r&1 <x>");
  // Accessors that are no output part ("extra", "deep") are not results.
  const auto& outs = msg_.OutputParameters();
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].name, u"both");
  EXPECT_EQ(outs[0].value.text, u"b1");
  EXPECT_EQ(outs[1].name, u"EchoResult");
  EXPECT_EQ(outs[1].value.text, u"second");
  std::u16string text;
  // Without a fault there is no fault string, and the call says so.
  EXPECT_FALSE(msg_.FaultString(text));
}

// The fallback holds only if the first accessor is not itself a declared output parameter; that is
// what separates the first case from the last.
TEST_F(SoapMessageTest, TheFirstAccessorIsTheReturnValueWhenNoneCarriesTheOutputPartsName) {
  struct Case {
    const char* accessors;
    const char16_t* expected;  // null: no return value
  } const cases[] = {
      {"<return>r</return><both>b</both>", u"r"},
      {"<extra>x</extra><EchoResult>r</EchoResult>", u"r"},  // the named part wins
      {"<both>b</both><return>r</return>", nullptr},         // an in/out parameter comes first
  };
  // All cases run on the same message, so each parse must also replace the results of the one
  // before.
  for (const Case& c : cases) {
    ASSERT_TRUE(Answer(u"Echo", Envelope(std::string("<m:EchoResponse xmlns:m=\"urn:test\">") + c.accessors +
                                         "</m:EchoResponse>")))
        << c.accessors;
    kvcom::Variant rv = msg_.ReturnValue();
    if (!c.expected) {
      EXPECT_EQ(rv.Type(), VT_EMPTY) << c.accessors;
      // There is no text to compare in this case, and bstrVal must not be read from an empty
      // variant.
      continue;
    }
    ASSERT_EQ(rv.Type(), VT_BSTR) << c.accessors;
    EXPECT_EQ(kvcom::BstrView(rv->bstrVal), c.expected) << c.accessors;
  }
}

// Keeps two kinds of missing text apart: xsi:nil gives VT_NULL, while an element with child
// elements and no plain text gives VT_EMPTY.
TEST_F(SoapMessageTest, ValuesMayBeNilOrNoText) {
  ASSERT_TRUE(Answer(u"Echo", Envelope("<m:EchoResponse xmlns:m=\"urn:test\" "
                                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                                       "<EchoResult xsi:nil=\"true\"/><both><x>1</x></both></m:EchoResponse>")));
  EXPECT_EQ(msg_.ReturnValue().Type(), VT_NULL);
  // Fatal, because the next line indexes the list.
  ASSERT_EQ(msg_.OutputParameters().size(), 1u);
  EXPECT_EQ(msg_.OutputParameters()[0].value.ToVariant().Type(), VT_EMPTY);
}

TEST_F(SoapMessageTest, AResponseWithoutResultHasAnEmptyReturnValue) {
  ASSERT_TRUE(Answer(u"Ping", Envelope("<m:PingResponse xmlns:m=\"urn:test\"/>")));
  EXPECT_TRUE(msg_.CheckRpcResponse());
  EXPECT_EQ(msg_.ReturnValue().Type(), VT_EMPTY);
  EXPECT_TRUE(msg_.OutputParameters().empty());
}

// Parsing succeeds in both cases, since each is a proper envelope. Only CheckRpcResponse compares
// the element with the method name plus "Response" and with the method's namespace, and either
// mismatch is enough.
TEST_F(SoapMessageTest, TheRpcResponseMustBeTheMethodsInItsNamespace) {
  ASSERT_TRUE(Answer(u"Echo", Envelope("<m:PingResponse xmlns:m=\"urn:test\"/>")));
  EXPECT_FALSE(msg_.CheckRpcResponse());
  ASSERT_TRUE(Answer(u"Echo", Envelope("<m:EchoResponse xmlns:m=\"urn:elsewhere\"/>")));
  EXPECT_FALSE(msg_.CheckRpcResponse());
}

TEST_F(SoapMessageTest, ReadsAFaultWithItsDetailEntries) {
  ASSERT_TRUE(Answer(u"Echo", Envelope("<s:Fault><faultcode>s:Server</faultcode>"
                                       "<faultstring>No company file is open.</faultstring>"
                                       "<detail><h:HRESULT xmlns:h=\"urn:test\">0x80040408</h:HRESULT>"
                                       "<other>plain</other><h:Complex xmlns:h=\"urn:test\"><a/></h:Complex>"
                                       "</detail></s:Fault>")));
  EXPECT_TRUE(msg_.IsFault());
  EXPECT_FALSE(msg_.CheckRpcResponse());
  std::u16string code, text;
  ASSERT_TRUE(msg_.FaultCode(code));
  // The code is returned as written, with the response's own prefix and not resolved to a
  // namespace.
  EXPECT_EQ(code, u"s:Server");
  ASSERT_TRUE(msg_.FaultString(text));
  EXPECT_EQ(text, u"No company file is open.");
  kvcom::Variant v;
  ASSERT_TRUE(msg_.FaultDetailEntry(u"HRESULT", u"urn:test", v));
  ASSERT_EQ(v.Type(), VT_BSTR);
  EXPECT_EQ(kvcom::BstrView(v->bstrVal), u"0x80040408");
  // HRESULT is qualified in the response, so asking for it without a namespace finds nothing; the
  // unqualified entry other is found that way.
  EXPECT_FALSE(msg_.FaultDetailEntry(u"HRESULT", u"", v)) << "the namespace must match";
  ASSERT_TRUE(msg_.FaultDetailEntry(u"other", u"", v));
  ASSERT_TRUE(msg_.FaultDetailEntry(u"Complex", u"urn:test", v));
  // An entry with child elements is found, but has no simple value to give.
  EXPECT_EQ(v.Type(), VT_EMPTY);
}

TEST_F(SoapMessageTest, AFaultWithoutCodeOrStringSaysSo) {
  ASSERT_TRUE(Answer(u"Echo", Envelope("<s:Fault/>")));
  EXPECT_TRUE(msg_.IsFault());
  // The preset text shows that a failed query leaves its output alone.
  std::u16string text = u"unchanged";
  EXPECT_FALSE(msg_.FaultCode(text));
  EXPECT_FALSE(msg_.FaultString(text));
  EXPECT_EQ(text, u"unchanged");
  kvcom::Variant v;
  EXPECT_FALSE(msg_.FaultDetailEntry(u"HRESULT", u"urn:test", v));
}

// These answers fail for different reasons: some are not well-formed, others are sound XML without
// a SOAP 1.1 envelope or without an element in its body.
TEST_F(SoapMessageTest, RefusesResponsesThatAreNoEnvelope) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"not XML", "HTTP junk"},
      {"unclosed", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"},
      {"SOAP 1.2 envelope", "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body><x/></e:Body></e:Envelope>"},
      {"no body", "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"/>"},
      {"empty body", Envelope("")},
      {"internal entity", "<!DOCTYPE s:Envelope [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>" +
                              Envelope("<m:EchoResponse xmlns:m=\"urn:test\"><EchoResult>&b;</EchoResult></m:EchoResponse>")},
      {"external entity", "<!DOCTYPE s:Envelope [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" +
                              Envelope("<m:EchoResponse xmlns:m=\"urn:test\"><EchoResult>&x;</EchoResult></m:EchoResponse>")},
      {"external DTD", "<!DOCTYPE s:Envelope SYSTEM \"http://kvxml.invalid/x.dtd\">" + Envelope("<x/>")},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(Answer(u"Echo", c.bytes)) << c.what;
    // After a refused response the message must hold neither a fault nor a result, so a caller
    // that goes on to query it gets no stale data.
    EXPECT_FALSE(msg_.IsFault()) << c.what;
    EXPECT_FALSE(msg_.CheckRpcResponse()) << c.what;
    EXPECT_EQ(msg_.ReturnValue().Type(), VT_EMPTY) << c.what;
  }
}

// Bytes may be handed over in request mode and are kept; only parsing has to wait. The same bytes
// parse once the mode is switched, without being passed again.
TEST_F(SoapMessageTest, ReadsOnlyOutsideRequestMode) {
  StartRequest(u"Echo");
  ASSERT_TRUE(msg_.TakeResponseBytes(Envelope("<m:EchoResponse xmlns:m=\"urn:test\"/>")));
  EXPECT_FALSE(msg_.ParseResponse());
  msg_.SetRequestMode(false);
  EXPECT_TRUE(msg_.ParseResponse());
}

TEST_F(SoapMessageTest, DetectsTheEncodingOfTheResponse) {
  const std::u16string text = kvtext::Utf8ToUtf16(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
      "<m:EchoResponse xmlns:m=\"urn:test\"><EchoResult>Caf\xC3\xA9</EchoResult></m:EchoResponse></s:Body></s:Envelope>");
  // The declaration says only UTF-16, which leaves the byte order open, so this mark has to settle
  // it.
  std::string bytes = "\xFF\xFE";  // little-endian mark
  for (const char16_t c : text) {
    // Low byte first, to agree with the mark: U+00E9 becomes E9 00. Writing the bytes one by one
    // makes the test independent of the machine's own order.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  ASSERT_TRUE(Answer(u"Echo", bytes));
  kvcom::Variant rv = msg_.ReturnValue();
  EXPECT_EQ(kvcom::BstrView(rv->bstrVal), u"Caf\u00e9");
}

// Code that recursed once per level could run out of stack at this depth, so parsing, reading and
// freeing the tree all have to cope with it. The value is empty because EchoResult holds an
// element and not plain text.
TEST_F(SoapMessageTest, SurvivesADeeplyNestedResponse) {
  constexpr int kDepth = 20000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<d>";
  deep += "x";
  for (int i = 0; i < kDepth; ++i) deep += "</d>";
  ASSERT_TRUE(Answer(u"Echo", Envelope("<m:EchoResponse xmlns:m=\"urn:test\"><EchoResult>" + deep +
                                       "</EchoResult></m:EchoResponse>")));
  EXPECT_EQ(msg_.ReturnValue().Type(), VT_EMPTY);
}

}  // namespace
