/*
 * Loads the shared description into a reader for one service and port, then checks what the reader
 * answers about the endpoint, the operations and the message parts. The refusal tests load wrong
 * names, unusable text or copies of the description damaged in a single place, so that each
 * failure has one cause. A query is expected to return false where the description has no answer.
 */
#include "soap/wsdl_reader.h"

#include <gtest/gtest.h>

#include "test_wsdl.h"

namespace {

TEST(WsdlReader, ReadsTheEndpointAndTheOperationsOfOnePort) {
  kvsoap::WsdlReader r;
  ASSERT_TRUE(r.Load(u"Svc", u"SvcSoap", kTestWsdl));
  EXPECT_EQ(r.TargetNamespace(), u"urn:test");
  std::string host, path;
  std::int32_t port = 0;
  ASSERT_TRUE(r.Endpoint(host, path, port));
  EXPECT_EQ(host, "someHost");
  EXPECT_EQ(path, "/a/b");
  EXPECT_EQ(port, 8123);

  std::u16string text;
  ASSERT_TRUE(r.BindingStyle(u"Echo", text));
  EXPECT_EQ(text, u"rpc");
  ASSERT_TRUE(r.SoapAction(u"Echo", text));
  EXPECT_EQ(text, u"urn:test/Echo");
  ASSERT_TRUE(r.MethodNamespace(u"Echo", text));
  EXPECT_EQ(text, u"urn:test");
  // The binding's style holds where the operation names none; the operation's where it does.
  ASSERT_TRUE(r.BindingStyle(u"Ping", text));
  EXPECT_EQ(text, u"rpc");
  ASSERT_TRUE(r.BindingStyle(u"Doc", text));
  EXPECT_EQ(text, u"document");
  // Ping has no soap:operation to carry an action, and Doc has no soap:body to carry a namespace,
  // so both queries fail although the operations exist.
  EXPECT_FALSE(r.SoapAction(u"Ping", text));
  EXPECT_FALSE(r.MethodNamespace(u"Doc", text));
  EXPECT_FALSE(r.BindingStyle(u"Missing", text));
  EXPECT_FALSE(r.BindingStyle(u"echo", text)) << "operation names are compared exactly";

  EXPECT_TRUE(r.IsInputPart(u"Echo", u"text"));
  EXPECT_FALSE(r.IsOutputPart(u"Echo", u"text"));
  // Input and output are looked up in separate messages, so one name may be a part of both.
  EXPECT_TRUE(r.IsInputPart(u"Echo", u"both"));
  EXPECT_TRUE(r.IsOutputPart(u"Echo", u"both"));
  EXPECT_TRUE(r.IsOutputPart(u"Echo", u"EchoResult"));
  EXPECT_FALSE(r.IsInputPart(u"Ping", u"text"));
  const kvsoap::WsdlPart* mode = r.InputPart(u"Echo", u"mode");
  ASSERT_TRUE(mode);
  // The prefix of "tns:openMode" is resolved to the namespace it is bound to.
  EXPECT_EQ(mode->type_namespace, u"urn:test");
  EXPECT_EQ(mode->type_name, u"openMode");
}

TEST(WsdlReader, EndpointWithoutPortOrPathTakesTheSchemeDefaults) {
  kvsoap::WsdlReader r;
  ASSERT_TRUE(r.Load(u"Svc", u"Plain", kTestWsdl));
  std::string host, path;
  std::int32_t port = 0;
  ASSERT_TRUE(r.Endpoint(host, path, port));
  EXPECT_EQ(host, "h2");
  EXPECT_EQ(path, "/");
  EXPECT_EQ(port, 443);
}

TEST(WsdlReader, RefusesWhatItCannotUse) {
  std::u16string wsdl(kTestWsdl);
  struct Case {
    const char* what;
    std::u16string service, port, text;
  } cases[] = {
      {"unknown service", u"Other", u"SvcSoap", wsdl},
      {"unknown port", u"Svc", u"Nope", wsdl},
      {"not a description", u"Svc", u"SvcSoap", u"<a/>"},
      {"not XML", u"Svc", u"SvcSoap", u"<definitions"},
      {"empty", u"Svc", u"SvcSoap", u""},
  };
  for (const auto& c : cases) {
    kvsoap::WsdlReader r;
    EXPECT_FALSE(r.Load(c.service, c.port, c.text)) << c.what;
    // After a refused load the reader must not count as loaded, and the endpoint query must fail
    // too.
    EXPECT_FALSE(r.Loaded());
    std::string host, path;
    std::int32_t port;
    EXPECT_FALSE(r.Endpoint(host, path, port));
  }
}

TEST(WsdlReader, RefusesADescriptionWithADoctype) {
  std::u16string wsdl(kTestWsdl);
  // Placed between the XML declaration and the root element, where a DOCTYPE is well-formed, so
  // the refusal is not due to broken syntax.
  wsdl.insert(wsdl.find(u"<definitions"), u"<!DOCTYPE definitions [<!ENTITY e \"x\">]>");
  kvsoap::WsdlReader r;
  EXPECT_FALSE(r.Load(u"Svc", u"SvcSoap", wsdl));
}

TEST(WsdlReader, RefusesABrokenLocationOrMessageReference) {
  std::u16string bad_location(kTestWsdl);
  bad_location.replace(bad_location.find(u"http://someHost:8123"), 20, u"ftp://someHost:8123");
  kvsoap::WsdlReader r;
  EXPECT_FALSE(r.Load(u"Svc", u"SvcSoap", bad_location));

  std::u16string bad_port(kTestWsdl);
  // 99999 is above 65535, the highest TCP port.
  bad_port.replace(bad_port.find(u"8123"), 4, u"99999");
  EXPECT_FALSE(r.Load(u"Svc", u"SvcSoap", bad_port));

  std::u16string missing_message(kTestWsdl);
  // Echo's output now refers to a message that is not declared; Load itself must fail, not a later
  // query.
  missing_message.replace(missing_message.find(u"tns:EchoOut"), 11, u"tns:Nothing");
  EXPECT_FALSE(r.Load(u"Svc", u"SvcSoap", missing_message));
}

}  // namespace
