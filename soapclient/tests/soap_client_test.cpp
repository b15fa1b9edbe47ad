/*
 * Runs SoapClient against a TLS server on the loopback interface and checks both ends: the request
 * bytes that go out, and the result, error text and fault state that come back. The usual path is
 * a TlsTestServer with a prepared answer, then Aim to initialize the client and point it at the
 * server's port, then ReleaseInfo, a call without parameters. Failures that arise before any
 * traffic are tested without a server. Two tests look below the client, at SoapProxy's endpoint
 * and at the built-in WSDL. One global flag makes nothrow allocations fail; it is set only while
 * one client is constructed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "KVRLASoapCli.h"
#include "com/bstr.h"
#include "module_fixture.h"
#include "soap/wsdl_reader.h"
#include "soap_proxy.h"
#include "text/utf.h"

// Lets a test make the library's nothrow allocations fail.
static std::atomic<bool> g_fail_nothrow_new{false};

// Replaces the nothrow operator new for the whole test program, so the flag reaches allocations
// inside the library too. With the flag off it forwards to the ordinary operator new, so the
// memory can be released by the ordinary operator delete.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_fail_nothrow_new) return nullptr;
  try {
    // The ordinary form throws when memory runs out; the catch turns that into the null that
    // nothrow callers expect, and an exception leaving this noexcept function would end the
    // program.
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using kvrlatest::Answer;
using kvrlatest::FaultEnvelope;
using kvrlatest::HResultEntry;
using kvrlatest::HttpResponse;
using kvrlatest::RpcResponse;
using kvrlatest::SoapHttpResponse;
using kvrlatest::TlsTestServer;

// The general failure code. The tests expect its text to begin with "Remote Kelvara access failed
// unexpectedly.", followed by the particular reason.
constexpr HRESULT kSoapFailed = HResultFromBits(0x80040402);
// The code for a server that cannot be found or reached, with a text prefix of its own. A server
// may also send this very value in a fault, and the text then gets the same prefix.
constexpr HRESULT kConnectionFailed = HResultFromBits(0x80040421);

// Adds to the module folder of the base fixture a server certificate and helpers that make one
// call and pick its request apart.
class SoapClientTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    cert_ = kvrlatest::MakeCert({.dns = {"localhost"}, .ips = {"127.0.0.1"}});
  }
  // A ready client aimed at `server`.
  void Aim(SoapClient& client, const TlsTestServer& server) {
    // Initialize has to come first, because it sets the endpoint back to the one in the
    // description and would undo SetHostAndPort. A failed ASSERT here leaves only this helper; the
    // test itself goes on.
    ASSERT_TRUE(client.Initialize());
    client.SetHostAndPort("127.0.0.1", server.Port());
  }
  // The body element of the request that `server` received last.
  static std::string LastBody(const TlsTestServer& server) {
    const auto requests = server.Requests();
    if (requests.empty()) return {};
    const std::string& r = requests.back();
    // The opening tag is 15 characters long, so the body starts at start + 15 and runs for end -
    // start - 15 characters. When the tag is missing the whole request is returned, which makes
    // the failed comparison show what was really sent.
    const auto start = r.find("<SOAP-ENV:Body>"), end = r.find("</SOAP-ENV:Body>");
    return start == std::string::npos ? r : r.substr(start + 15, end - start - 15);
  }
  // Calls GetReleaseInfo; the result and the error text.
  HRESULT ReleaseInfo(SoapClient& client, kvcom::Variant& result, std::u16string& text) {
    // The BSTR handed back belongs to the caller, so its text is copied before it is freed. A
    // successful call leaves it null, and SysFreeString accepts null.
    BSTR error = nullptr;
    const HRESULT hr = client.InvokeSOAPMethod(u"GetReleaseInfo", nullptr, nullptr, 0, result, &error);
    text = kvcom::BstrView(error);
    SysFreeString(error);
    return hr;
  }

  kvrlatest::KeyCert cert_;
};

TEST_F(SoapClientTest, GetReleaseInfoSendsAnEmptyBodyElementAndReturnsTheResult) {
  TlsTestServer server(cert_, Answer(SoapHttpResponse(
                                  RpcResponse("GetReleaseInfo", "<GetReleaseInfoResult>2.1.0.7</GetReleaseInfoResult>"))));
  SoapClient client;
  Aim(client, server);
  kvcom::Variant result;
  std::u16string text;
  ASSERT_EQ(ReleaseInfo(client, result, text), S_OK) << kvtext::Utf16ToUtf8(text);
  ASSERT_EQ(result.Type(), VT_BSTR);
  EXPECT_EQ(kvcom::BstrView(result->bstrVal), u"2.1.0.7");
  // An operation without input parts still sends its own element, in the service namespace, with
  // nothing between the tags.
  EXPECT_EQ(LastBody(server),
            "<m:GetReleaseInfo xmlns:m=\"http://kvxml.invalid/KVXMLRemote/2.1\"></m:GetReleaseInfo>");
  const auto request = server.Requests().at(0);
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // request begins with the line, HTTP version included.
  EXPECT_EQ(request.rfind("POST /KVXMLRemote HTTP/1.0\r\n", 0), 0u);
  EXPECT_NE(request.find("\r\nSOAPAction: http://kvxml.invalid/KVXMLRemote/2.1/GetReleaseInfo\r\n"),
            std::string::npos);
  // GetXMLOut holds exactly the HTTP body: everything from the XML declaration on, without the
  // headers. Building the string from pointer and length checks the length as well.
  EXPECT_EQ(std::string(client.GetXMLOut(), client.GetXMLOutLength()), request.substr(request.find("<?xml")));
  // The incoming XML is not offered even after a successful call; the pointer is null and the
  // length zero.
  EXPECT_EQ(client.GetXMLIn(), nullptr);
  EXPECT_EQ(client.GetXMLInLength(), 0u);
  EXPECT_FALSE(client.IsSOAPFault());
}

TEST_F(SoapClientTest, OnlyTheOperationsInputPartsAreSentAndOutputPartsCopiedBack) {
  TlsTestServer server(cert_, Answer(SoapHttpResponse(RpcResponse(
                                  "OpenConnectionAndBeginSession",
                                  "<OpenConnectionAndBeginSessionResult>ticket-1</OpenConnectionAndBeginSessionResult>"
                                  "<appID>changed</appID><bogus>changed</bogus>"))));
  SoapClient client;
  Aim(client, server);
  // Names and values are parallel arrays: names[i] labels values[i]. The unknown name stands
  // second, so a mix-up of positions after skipping it would shift every later value and show in
  // the request.
  const std::u16string names[] = {u"loginName", u"bogus", u"password", u"appID", u"appName", u"kvFileName",
                                  u"reqFileMod"};
  // The values cover the conversions: markup characters that need escaping, a letter outside ASCII
  // that becomes two UTF-8 bytes, an empty variant that is sent as an empty element, and a value
  // whose declared type is openMode instead of string.
  kvcom::Variant values[] = {kvcom::Variant::Str(u"user & co"), kvcom::Variant::Str(u"untouched"),
                             kvcom::Variant::Str(u"p<w>"),      kvcom::Variant::Str(u"7771"),
                             kvcom::Variant::Str(u"Caf\u00e9"), kvcom::Variant(),
                             kvcom::Variant::Str(u"multiUser")};
  kvcom::Variant result;
  BSTR error = nullptr;
  ASSERT_EQ(client.InvokeSOAPMethod(u"OpenConnectionAndBeginSession", names, values, 7, result, &error), S_OK);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(kvcom::BstrView(result->bstrVal), u"ticket-1");
  EXPECT_EQ(LastBody(server),
            "<m:OpenConnectionAndBeginSession xmlns:m=\"http://kvxml.invalid/KVXMLRemote/2.1\">"
            "<loginName xsi:type=\"xsd:string\">user &amp; co</loginName>"
            "<password xsi:type=\"xsd:string\">p&lt;w&gt;</password>"
            "<appID xsi:type=\"xsd:string\">7771</appID>"
            "<appName xsi:type=\"xsd:string\">Caf\xC3\xA9</appName>"
            "<kvFileName xsi:type=\"xsd:string\"></kvFileName>"
            "<reqFileMod xsi:type=\"m:openMode\">multiUser</reqFileMod>"
            "</m:OpenConnectionAndBeginSession>");
  // A name that is no part of the operation is neither sent nor written back; nor is an
  // input part that the operation does not give back.
  EXPECT_EQ(kvcom::BstrView(values[1]->bstrVal), u"untouched");
  // The response does carry an appID element with "changed", yet appID is only an input part, so
  // the caller's "7771" has to survive.
  EXPECT_EQ(kvcom::BstrView(values[3]->bstrVal), u"7771");
}

TEST_F(SoapClientTest, AFaultReturnsTheServersHResultWithTheFaultStringAsText) {
  // The accepted form is "0x" and eight hex digits in either case, with blanks allowed around
  // them, in an HRESULT element of the service namespace. The decimal case is the same number as
  // 0x8004040A, and the nine-digit case would become that code if its top digit were dropped; both
  // must be refused. A refused or missing entry gives the general failure code, with the fault
  // string after its prefix.
  struct Case {
    const char* what;
    std::string detail;
    HRESULT hr;
    std::u16string text;
  } cases[] = {
      {"failure code", HResultEntry("0x8004040A"), HResultFromBits(0x8004040A), u"No session."},
      {"lower-case digits", HResultEntry("0x8004040a"), HResultFromBits(0x8004040A), u"No session."},
      {"blanks around", HResultEntry("\n  0x80040408 "), HResultFromBits(0x80040408), u"No session."},
      {"zero", HResultEntry("0x00000000"), S_OK, u""},
      {"the library's own code", HResultEntry("0x80040421"), kConnectionFailed,
       u"Unable to establish a remote connection to Kelvara. No session."},
      {"missing", "", kSoapFailed, u"Remote Kelvara access failed unexpectedly. No session."},
      {"other namespace", "<HRESULT>0x8004040A</HRESULT>", kSoapFailed,
       u"Remote Kelvara access failed unexpectedly. No session."},
      {"no text", HResultEntry("<v>0x8004040A</v>"), kSoapFailed,
       u"Remote Kelvara access failed unexpectedly. No session."},
      {"decimal", HResultEntry("2147746826"), kSoapFailed, u"Remote Kelvara access failed unexpectedly. No session."},
      {"nine digits", HResultEntry("0x18004040A"), kSoapFailed,
       u"Remote Kelvara access failed unexpectedly. No session."},
      {"trailing text", HResultEntry("0x8004040A!"), kSoapFailed,
       u"Remote Kelvara access failed unexpectedly. No session."},
  };
  for (const auto& c : cases) {
    // Server and client are new for each case, so no fault or connection state carries over from
    // the one before.
    TlsTestServer server(cert_, Answer(SoapHttpResponse(FaultEnvelope("No session.", c.detail),
                                                        "HTTP/1.1 500 Internal Server Error")));
    SoapClient client;
    Aim(client, server);
    kvcom::Variant result;
    std::u16string text;
    EXPECT_EQ(ReleaseInfo(client, result, text), c.hr) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    // A fault leaves the result empty, even in the "zero" case, where the call returns S_OK and
    // the error text is empty.
    EXPECT_EQ(result.Type(), VT_EMPTY) << c.what;
    // The fault is reported by IsSOAPFault whatever the returned code, so a caller that looks at
    // the HRESULT alone would miss the "zero" case.
    EXPECT_TRUE(client.IsSOAPFault());
    std::u16string s;
    ASSERT_TRUE(client.GetSOAPFaultString(s));
    EXPECT_EQ(s, u"No session.");
    // The fault code comes back as it was sent, with its namespace prefix still on it.
    ASSERT_TRUE(client.GetSOAPFaultCode(s));
    EXPECT_EQ(s, u"soap:Server");
  }
}

TEST_F(SoapClientTest, TheFaultStaysReadableUntilTheNextCall) {
  // A plain int is enough, since only the server's single thread touches it. It is declared before
  // the server, whose destructor joins that thread, so it outlives its last use.
  int calls = 0;
  TlsTestServer server(cert_, [&](kvrlatest::ServerConnection& c) {
    c.ReadRequest();
    // The handler runs once for each connection, so the first call gets the fault and the second
    // gets a normal response.
    c.Send(++calls == 1 ? SoapHttpResponse(FaultEnvelope("Busy", HResultEntry("0x80040408")), "HTTP/1.1 500 E")
                        : SoapHttpResponse(RpcResponse("GetReleaseInfo", "")));
  });
  SoapClient client;
  Aim(client, server);
  kvcom::Variant result, entry;
  std::u16string text;
  EXPECT_EQ(ReleaseInfo(client, result, text), HResultFromBits(0x80040408));
  EXPECT_EQ(text, u"Busy") << "the server's code is returned with the fault string alone";
  // Detail entries are found by name and namespace together: the same name with an empty namespace
  // finds nothing.
  ASSERT_TRUE(client.GetFaultDetailEntry(u"HRESULT", u"http://kvxml.invalid/KVXMLRemote/2.1", entry));
  EXPECT_EQ(kvcom::BstrView(entry->bstrVal), u"0x80040408");
  EXPECT_FALSE(client.GetFaultDetailEntry(u"HRESULT", u"", entry));
  EXPECT_TRUE(client.IsSOAPFault());
  // The next call has a message of its own.
  EXPECT_EQ(ReleaseInfo(client, result, text), S_OK);
  EXPECT_FALSE(client.IsSOAPFault());
  // A getter that finds no fault returns false and must leave the caller's string alone.
  std::u16string s = u"kept";
  EXPECT_FALSE(client.GetSOAPFaultString(s));
  EXPECT_EQ(s, u"kept");
  EXPECT_EQ(result.Type(), VT_EMPTY) << "a response without result part";
}

TEST_F(SoapClientTest, HttpAndSoapFailuresHaveTheirTexts) {
  // The failures come from different layers: HTTP status, XML parsing, the name of the response
  // element and the content of a fault. Each has the general code and differs in the last part of
  // the text. The redirect is reported and not followed, and its wording is the library's, since
  // the status line says "Found". In the "other operation" case the XML is well formed, but its
  // wrapper is named after a different operation than the one called.
  struct Case {
    const char* what;
    std::string response;
    HRESULT hr;
    std::u16string text;
  } cases[] = {
      {"404", HttpResponse("HTTP/1.1 404 Not Found", "", ""), kSoapFailed,
       u"Remote Kelvara access failed unexpectedly. HTTP Client Error: Not Found."},
      {"302", HttpResponse("HTTP/1.1 302 Found", "Location: https://elsewhere/\r\n", ""), kSoapFailed,
       u"Remote Kelvara access failed unexpectedly. HTTP Redirect: Moved temporarily."},
      {"not XML", SoapHttpResponse("not xml at all"), kSoapFailed,
       u"Remote Kelvara access failed unexpectedly. SOAP deserialization error."},
      {"other operation", SoapHttpResponse(RpcResponse("GetKVXMLRPReleaseInfo", "")), kSoapFailed,
       u"Remote Kelvara access failed unexpectedly. Process RPC response error."},
      {"fault without string",
       SoapHttpResponse("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                        "<faultcode>s:Server</faultcode></s:Fault></s:Body></s:Envelope>"),
       kSoapFailed, u"Remote Kelvara access failed unexpectedly. SOAP FaultString deserialization error."},
  };
  for (const auto& c : cases) {
    TlsTestServer server(cert_, Answer(c.response));
    SoapClient client;
    Aim(client, server);
    kvcom::Variant result;
    std::u16string text;
    EXPECT_EQ(ReleaseInfo(client, result, text), c.hr) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
  }
}

TEST_F(SoapClientTest, AStatus500WithoutFaultSucceedsWithoutCopyingAnything) {
  TlsTestServer server(cert_, Answer(SoapHttpResponse(
                                  RpcResponse("GetReleaseInfo", "<GetReleaseInfoResult>x</GetReleaseInfoResult>"),
                                  "HTTP/1.1 500 Internal Server Error")));
  SoapClient client;
  Aim(client, server);
  // The result starts as an integer so that it can be seen to stay untouched; an empty variant
  // could not be told from one that the call had cleared.
  kvcom::Variant result = kvcom::Variant::I4(5);
  std::u16string text;
  EXPECT_EQ(ReleaseInfo(client, result, text), S_OK);
  EXPECT_EQ(result.Type(), VT_I4);
}

TEST_F(SoapClientTest, ConnectionFailuresHaveTheirTexts) {
  SoapClient client;
  ASSERT_TRUE(client.Initialize());
  kvcom::Variant result;
  std::u16string text;
  // Blanks cannot be part of a host name, so the lookup fails and the port is of no account. The
  // error text repeats the name as it was given.
  client.SetHostAndPort("no such host", 7075);
  EXPECT_EQ(ReleaseInfo(client, result, text), kConnectionFailed);
  EXPECT_EQ(text, u"Unable to establish a remote connection to Kelvara. Could not find server 'no such host'.");
  // The request body is kept even though it never left.
  EXPECT_NE(std::string(client.GetXMLOut()).find("<m:GetReleaseInfo"), std::string::npos);

  // The port was listening a moment ago and is closed now, so the connection is refused at once.
  // The same client is used again, which also shows that a failed call does not spoil it.
  const auto port = kvrlatest::ClosedPort();
  client.SetHostAndPort("127.0.0.1", port);
  EXPECT_EQ(ReleaseInfo(client, result, text), kConnectionFailed);
  EXPECT_EQ(text, u"Unable to establish a remote connection to Kelvara. The server '127.0.0.1' at port '" +
                      kvtext::Utf8ToUtf16(std::to_string(port)) +
                      u"' is not started or cannot be reached due to a network failure.");
}

// Cleanup brings a client back to the state before Initialize: calls fail with the same code and
// text, and Initialize makes it usable again.
TEST_F(SoapClientTest, CallsBeforeInitializeOrAfterCleanupFail) {
  SoapClient client;
  kvcom::Variant result;
  std::u16string text;
  EXPECT_EQ(ReleaseInfo(client, result, text), kSoapFailed);
  EXPECT_EQ(text, u"Remote Kelvara access failed unexpectedly. Internal SOAP initialization error.");
  EXPECT_FALSE(client.NewMessage());
  // A client that is merely not initialized gives an empty string here. One without an
  // implementation gives null, which could not be turned into a std::string.
  EXPECT_EQ(std::string(client.GetXMLOut()), "");
  EXPECT_EQ(client.GetXMLOutLength(), 0u);

  ASSERT_TRUE(client.Initialize());
  client.Cleanup();
  EXPECT_EQ(ReleaseInfo(client, result, text), kSoapFailed);
  EXPECT_EQ(text, u"Remote Kelvara access failed unexpectedly. Internal SOAP initialization error.");
  EXPECT_FALSE(client.IsSOAPFault());
  ASSERT_TRUE(client.Initialize());

  // Operations the description does not know, and a null error text.
  EXPECT_EQ(client.InvokeSOAPMethod(u"NoSuchOperation", nullptr, nullptr, 0, result, nullptr), kSoapFailed);
  BSTR error = nullptr;
  // Operation names are case-sensitive. An unknown one fails with the text about the binding
  // style, not with one about the operation.
  EXPECT_EQ(client.InvokeSOAPMethod(u"getreleaseinfo", nullptr, nullptr, 0, result, &error), kSoapFailed);
  EXPECT_EQ(kvcom::BstrView(error), u"Remote Kelvara access failed unexpectedly. SOAP binding style error.");
  SysFreeString(error);
  // A count of two with null arrays must be turned down and not read through.
  EXPECT_EQ(client.InvokeSOAPMethod(u"ProcessRequest", nullptr, nullptr, 2, result, nullptr), kSoapFailed);
}

TEST_F(SoapClientTest, AValueThatXmlCannotCarryIsAParameterError) {
  SoapClient client;
  ASSERT_TRUE(client.Initialize());
  const std::u16string names[] = {u"instance", u"inputRequest"};
  // U+0001 is not allowed in XML 1.0, not even as a character reference, so escaping cannot rescue
  // it. The expected text is the parameter error and not a connection error, although the client
  // was never aimed at a server: the request is refused while it is being built.
  kvcom::Variant values[] = {kvcom::Variant::Str(u"t"), kvcom::Variant::Str(u"bad \u0001 char")};
  kvcom::Variant result;
  BSTR error = nullptr;
  EXPECT_EQ(client.InvokeSOAPMethod(u"ProcessRequest", names, values, 2, result, &error), kSoapFailed);
  EXPECT_EQ(kvcom::BstrView(error), u"Remote Kelvara access failed unexpectedly. SOAP parameter error.");
  SysFreeString(error);
}

TEST_F(SoapClientTest, TheEndpointIsTheDescriptionsUntilSetHostAndPort) {
  // Looked at inside: a call to the description's placeholder host would go to the resolver.
  SoapProxy proxy;
  ASSERT_TRUE(proxy.Initialize());
  EXPECT_EQ(proxy.Host(), "remoteHost");
  EXPECT_EQ(proxy.Path(), "/KVXMLRemote");
  EXPECT_EQ(proxy.Port(), 7075);
  // Only host and port are replaced; the path stays the one from the description.
  proxy.SetHostAndPort("server1", 7080);
  EXPECT_EQ(proxy.Host(), "server1");
  EXPECT_EQ(proxy.Path(), "/KVXMLRemote");
  EXPECT_EQ(proxy.Port(), 7080);
  // Initializing again discards the host and port that were set, so callers have to set them after
  // each Initialize.
  ASSERT_TRUE(proxy.Initialize());
  EXPECT_EQ(proxy.Host(), "remoteHost");
  EXPECT_EQ(proxy.Port(), 7075);
}

TEST_F(SoapClientTest, TheBuiltInDescriptionHasTheNineOperations) {
  const auto text = kvrla::FindResource("WSDL", 201);
  ASSERT_TRUE(text);
  // A number that is not built in gives an empty answer and not some other resource.
  EXPECT_FALSE(kvrla::FindResource("WSDL", 202));
  kvsoap::WsdlReader reader;
  ASSERT_TRUE(reader.Load(u"KVXMLRPService", u"KVXMLRPServiceSoap", kvtext::Utf8ToUtf16(*text)));
  const std::u16string ns = u"http://kvxml.invalid/KVXMLRemote/2.1";
  EXPECT_EQ(reader.TargetNamespace(), ns);
  // One expected operation: its input parts in the order of the description, and the name of its
  // single output part, or an empty name when it has none, as for CloseConnection and EndSession.
  struct Op {
    std::u16string name;
    std::vector<std::u16string> in;
    std::u16string out;
  } ops[] = {
      {u"OpenConnectionAndBeginSession",
       {u"loginName", u"password", u"appID", u"appName", u"kvFileName", u"reqFileMod"},
       u"OpenConnectionAndBeginSessionResult"},
      {u"BeginNewSession", {u"instance", u"kvFileName", u"reqFileMod"}, u"BeginNewSessionResult"},
      {u"ProcessRequest", {u"instance", u"inputRequest"}, u"ProcessRequestResult"},
      {u"CloseConnection", {u"instance"}, u""},
      {u"EndSession", {u"instance"}, u""},
      {u"GetCurrentCompanyFileName", {u"instance"}, u"GetCurrentCompanyFileNameResult"},
      {u"KVXMLVersionsForSession", {u"instance"}, u"KVXMLVersionsForSessionResult"},
      {u"GetKVXMLRPReleaseInfo", {}, u"GetKVXMLRPReleaseInfoResult"},
      {u"GetReleaseInfo", {}, u"GetReleaseInfoResult"},
  };
  for (const auto& op : ops) {
    const kvsoap::WsdlOperation* o = reader.Operation(op.name);
    ASSERT_TRUE(o) << kvtext::Utf16ToUtf8(op.name);
    EXPECT_EQ(o->style, u"rpc");
    EXPECT_EQ(o->soap_action, ns + u"/" + op.name);
    EXPECT_EQ(o->input_namespace, ns);
    // These size checks are ASSERTs because the lines after them index into the vectors; going on
    // with a wrong size would read past the end.
    ASSERT_EQ(o->input.size(), op.in.size());
    for (std::size_t i = 0; i < op.in.size(); ++i) {
      EXPECT_EQ(o->input[i].name, op.in[i]);
      // reqFileMod has the service's own type openMode, so its namespace is the service's; the
      // other parts are plain XML Schema strings.
      EXPECT_EQ(o->input[i].type_name, op.in[i] == u"reqFileMod" ? u"openMode" : u"string");
      EXPECT_EQ(o->input[i].type_namespace, op.in[i] == u"reqFileMod" ? ns : u"http://www.w3.org/2001/XMLSchema");
    }
    ASSERT_EQ(o->output.size(), op.out.empty() ? 0u : 1u);
    if (!op.out.empty()) {
      EXPECT_EQ(o->output[0].name, op.out);
    }
  }
}

TEST_F(SoapClientTest, CopiesShareOneImplementation) {
  TlsTestServer server(cert_, Answer(SoapHttpResponse(RpcResponse("GetReleaseInfo", ""))));
  kvcom::Variant result;
  std::u16string text;
  // Allocated on the heap so that it can be destroyed while its copy is still in use.
  auto* first = new SoapClient;
  ASSERT_TRUE(first->Initialize());
  SoapClient copy(*first);
  first->SetHostAndPort("127.0.0.1", server.Port());  // seen through the copy
  delete first;                                        // the copy keeps the implementation
  EXPECT_EQ(ReleaseInfo(copy, result, text), S_OK) << kvtext::Utf16ToUtf8(text);

  SoapClient other;  // not initialized
  // The assignment drops other's own uninitialized implementation and joins copy's. That the next
  // call succeeds without Initialize on other proves it.
  other = copy;
  EXPECT_EQ(ReleaseInfo(other, result, text), S_OK);
  EXPECT_EQ(std::string(other.GetXMLOut()), std::string(copy.GetXMLOut()));
  // The reference hides the self-assignment from compiler warnings. Releasing the old
  // implementation before taking the new one would destroy it here if this were its last owner.
  SoapClient& same = other;
  other = same;  // assigning itself keeps it
  EXPECT_EQ(ReleaseInfo(other, result, text), S_OK);
  copy.Cleanup();
  EXPECT_EQ(ReleaseInfo(other, result, text), kSoapFailed) << "cleaned up through the copy";
}

TEST_F(SoapClientTest, TwoClientsInOneProcessCallAtTheSameTime) {
  // Atomic because the server's thread counts while the test's thread reads the total.
  std::atomic<int> answered{0};
  TlsTestServer server(cert_, [&](kvrlatest::ServerConnection& c) {
    c.ReadRequest();
    c.Send(SoapHttpResponse(RpcResponse("GetReleaseInfo", "<GetReleaseInfoResult>" +
                                                              std::to_string(++answered) +
                                                              "</GetReleaseInfoResult>")));
  });
  // Both start as failures, so a thread that leaves early because Initialize failed is noticed.
  // Each thread writes only its own slot, and the slots are read after the joins.
  HRESULT results[2] = {E_FAIL, E_FAIL};
  std::thread threads[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop changes it while the threads run; the rest
    // is captured by reference and outlives them thanks to the joins below.
    threads[i] = std::thread([&, i] {
      SoapClient client;
      if (!client.Initialize()) return;
      // The clients reach the same server under different host names. It serves one connection at
      // a time, so overlapping calls wait in its backlog.
      client.SetHostAndPort(i == 0 ? "127.0.0.1" : "localhost", server.Port());
      for (int n = 0; n < 3; ++n) {
        kvcom::Variant result;
        results[i] = client.InvokeSOAPMethod(u"GetReleaseInfo", nullptr, nullptr, 0, result, nullptr);
        if (FAILED(results[i])) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(results[0], S_OK);
  EXPECT_EQ(results[1], S_OK);
  // Two clients with three calls each make six answers.
  EXPECT_EQ(answered.load(), 6);
}

TEST_F(SoapClientTest, AClientWithoutImplementationAnswersAsFailed) {
  // The flag covers the constructor alone, so later nothrow allocations in the process work
  // normally again.
  g_fail_nothrow_new = true;
  SoapClient client;  // the implementation cannot be allocated
  g_fail_nothrow_new = false;
  kvcom::Variant result, value;
  std::u16string s = u"x";
  BSTR error = nullptr;
  EXPECT_FALSE(client.Initialize());
  EXPECT_FALSE(client.NewMessage());
  client.SetHostAndPort("h", 1);
  // Without an implementation the call returns plain E_FAIL and sets no error text, unlike the
  // general code and text of an uninitialized client.
  EXPECT_EQ(client.InvokeSOAPMethod(u"GetReleaseInfo", nullptr, nullptr, 0, result, &error), E_FAIL);
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(client.IsSOAPFault());
  EXPECT_FALSE(client.GetSOAPFaultCode(s));
  EXPECT_FALSE(client.GetSOAPFaultString(s));
  EXPECT_FALSE(client.GetFaultDetailEntry(u"HRESULT", u"", value));
  EXPECT_EQ(s, u"x");
  client.ClearHeaders();
  client.Cleanup();
  EXPECT_EQ(client.GetXMLOut(), nullptr);
  EXPECT_EQ(client.GetXMLOutLength(), 0u);
  // Copying such a client is allowed and gives another one without an implementation.
  SoapClient copy(client);
  EXPECT_EQ(copy.GetXMLOut(), nullptr);
  SoapClient working;
  ASSERT_TRUE(working.Initialize());
  working = client;  // lets go of its own implementation
  // Initialize failing on a client that worked before shows that the assignment took its
  // implementation away and created no new one.
  EXPECT_FALSE(working.Initialize());
}

}  // namespace
