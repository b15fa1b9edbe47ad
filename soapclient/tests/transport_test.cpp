/*
 * Tests the HTTP side of the client in two layers. The first group feeds bytes to
 * HTTPSRequestSock::Receive by hand and checks when Complete turns true and what status, headers
 * and body come out, with no network in play. The second group sends real requests to a
 * TlsTestServer on the loopback, either through SendRequest, which reports failures as a text, or
 * through HTTPSConnector, which takes a serialized SoapMessage and throws SOAPProxyFault. The
 * socket layer is content with any complete response, and judging the status and MIME type is left
 * to the connector. Many tests also read the log, because it carries details that the texts leave
 * out.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <ctime>
#include <string>
#include <filesystem>

#include "https.h"
#include "module_fixture.h"
#include "soap/soap_message.h"
#include "soap/wsdl_reader.h"
#include "text/utf.h"

namespace {

using namespace std::chrono_literals;
using kvrla::HTTPSRequestSock;
using kvrlatest::Answer;
using kvrlatest::HttpResponse;
using kvrlatest::TlsTestServer;

// --- The response reader, fed by hand ---------------------------------------------------------

constexpr char kTwelve[] =
    "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: 12\r\n\r\n0123456789AB";

// Needs no server; the base class is there for its log, which some of these tests read through
// LogText.
class ResponseReaderTest : public ModuleTest {};

TEST_F(ResponseReaderTest, AResponseIsCompleteWhenItsContentLengthHasArrivedHoweverItIsSplit) {
  const std::string whole = kTwelve;
  // Runs from 0 to the full length inclusive, so that an empty first piece and an empty second
  // piece are tried along with every split between them.
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    HTTPSRequestSock r;
    ASSERT_TRUE(r.Receive(std::string_view(whole).substr(0, cut)));
    EXPECT_EQ(r.Complete(), cut == whole.size()) << cut;
    ASSERT_TRUE(r.Receive(std::string_view(whole).substr(cut)));
    ASSERT_TRUE(r.Complete()) << cut;
    EXPECT_EQ(r.GetStatusCode(), 200);
    // The major number stands above the low eight bits and the minor one in them: 1.1 gives 1 *
    // 256 + 1 = 0x101.
    EXPECT_EQ(r.GetHttpVersion(), 0x101);
    EXPECT_EQ(std::string(r.GetBody(), r.GetBodyLength()), "0123456789AB");
    // GetHeader finds the name in any case and returns everything after the colon, blank included,
    // while GetContentType comes without that blank. Code that compares values must know which of
    // the two it holds.
    EXPECT_EQ(r.GetHeader("content-type"), " text/xml; charset=utf-8");
    EXPECT_EQ(r.GetContentType(), "text/xml; charset=utf-8");
    EXPECT_EQ(r.Reason(), "OK");
  }
  HTTPSRequestSock bytewise;
  for (const char c : whole) {
    // Asked before each byte is fed, so the response must stay incomplete right up to the last
    // byte of the body.
    EXPECT_FALSE(bytewise.Complete());
    ASSERT_TRUE(bytewise.Receive(std::string_view(&c, 1)));
  }
  EXPECT_TRUE(bytewise.Complete());
  // Builds the string without a length, so the body also has to be followed by a zero byte.
  EXPECT_EQ(std::string(bytewise.GetBody()), "0123456789AB");
}

TEST_F(ResponseReaderTest, NothingIsCompleteBeforeTheStatusLine) {
  // A first read can bring nothing (a TLS 1.3 session ticket): that is no response yet.
  HTTPSRequestSock r;
  // True from Receive means "no error so far", not "something arrived"; whether the response has
  // ended is asked of Complete alone.
  ASSERT_TRUE(r.Receive(""));
  EXPECT_FALSE(r.Complete());
  ASSERT_TRUE(r.Receive("HTTP/1.1 404 Not"));
  EXPECT_FALSE(r.Complete());
  ASSERT_TRUE(r.Receive(" Found\r\n"));
  EXPECT_TRUE(r.Complete()) << "any status but 200 and 500 ends the response at its status line";
  EXPECT_EQ(r.GetStatusCode(), 404);
}

TEST_F(ResponseReaderTest, ContentLengthCases) {
  // The length is taken only from a "Content-Length: " with its blank, and a length of 0 counts
  // like none, so such a response with status 200 or 500 stays incomplete. Of two lengths the
  // later one holds: with 9 and then 2, the two bytes "xy" are enough. Bytes past the length are
  // dropped, so "abcdef" with length 3 gives "abc".
  struct Case {
    const char* what;
    std::string response;
    bool complete;
    std::string body;
  } cases[] = {
      {"lower-case name", "HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc", true, "abc"},
      {"no blank after the colon", "HTTP/1.1 200 OK\r\nContent-Length:3\r\n\r\nabc", false, ""},
      {"zero", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, ""},
      {"none", "HTTP/1.1 500 Error\r\n\r\nabc", false, ""},
      {"longer body is cut", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", true, "abc"},
      {"split between CR and LF", "HTTP/1.1 200 OK\r\nContent-Length: 3\r", false, ""},
      {"last one counts", "HTTP/1.0 500 E\r\nContent-Length: 9\r\nContent-Length: 2\r\n\r\nxy", true, "xy"},
  };
  for (const auto& c : cases) {
    HTTPSRequestSock r;
    ASSERT_TRUE(r.Receive(c.response)) << c.what;
    EXPECT_EQ(r.Complete(), c.complete) << c.what;
    // The body is compared for complete responses only; the empty strings in the other rows of the
    // table are not looked at.
    if (c.complete) {
      EXPECT_EQ(std::string(r.GetBody(), r.GetBodyLength()), c.body) << c.what;
    }
  }
}

TEST_F(ResponseReaderTest, AStatusLineWithTwoWordsIsAnError) {
  HTTPSRequestSock r;
  // Refused although the rest is well formed: a status line needs a third word after the code. The
  // case below it does have three words but lacks the minor version number.
  EXPECT_FALSE(r.Receive("HTTP/1.0 200\r\nContent-Length: 1\r\n\r\nx"));
  EXPECT_NE(LogText().find(" E ParseStatusLine error\r\n"), std::string::npos);
  HTTPSRequestSock no_minor;
  EXPECT_FALSE(no_minor.Receive("HTTP/1 200 OK\r\n"));
}

TEST_F(ResponseReaderTest, AnAbsurdVersionDoesNotOverflow) {
  HTTPSRequestSock r;
  ASSERT_TRUE(r.Receive("HTTP/99999999999999.7 404 Not Found\r\n"));
  // The major number is far above 2147483647, so the result stops at INT32_MAX and doesn't wrap
  // round. The status code after it is still read normally.
  EXPECT_EQ(r.GetHttpVersion(), INT32_MAX);
  EXPECT_EQ(r.GetStatusCode(), 404);
}

TEST_F(ResponseReaderTest, HeaderLinesAreJoinedAndTheStatusLineDropped) {
  HTTPSRequestSock r;
  // A line that begins with a blank or a tab continues the one before. Only its CR LF is taken out
  // and the blank or tab stays, so " a", "\tb" and " c" become " a\tb c".
  ASSERT_TRUE(r.Receive("HTTP/1.1 200 OK\r\nX-Long: a\r\n\tb\r\n c\r\nContent-Type:text/xml\r\nContent-Length: 1\r\n\r\nz"));
  ASSERT_TRUE(r.Complete());
  EXPECT_EQ(r.GetHeader("x-long"), " a\tb c");
  EXPECT_EQ(r.GetHeader("Content-Type"), "text/xml") << "the header is found by its first colon";
  EXPECT_EQ(r.GetContentType(), "") << "the field is set only from \": \"";
  EXPECT_EQ(r.GetHeader("HTTP/1.1 200 OK"), "");
  // A header that is absent gives an empty string, which can't be told from one that is present
  // and empty.
  EXPECT_EQ(r.GetHeader("Missing"), "");
}

TEST_F(ResponseReaderTest, AResponseWithoutHttpVersionIsVersion09WithoutHeaders) {
  HTTPSRequestSock r;
  // The line ends with LF alone and that is enough here. Its status stays 0, neither 200 nor 500,
  // so the response ends with this first line.
  ASSERT_TRUE(r.Receive("<html>old server</html>\n"));
  EXPECT_TRUE(r.Complete());
  EXPECT_EQ(r.GetStatusCode(), 0);
  // Version 0.9 in the same form as above: 0 * 256 + 9 = 9.
  EXPECT_EQ(r.GetHttpVersion(), 9);
  EXPECT_EQ(r.GetHeader("Content-Type"), "");
}

TEST_F(ResponseReaderTest, AResponseLargerThanTheLimitIsRefused) {
  HTTPSRequestSock r;
  // Refused by the announced length alone, before a byte of the body has come, so no room has to
  // be found for it first.
  EXPECT_FALSE(r.Receive("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n"));
  HTTPSRequestSock reset;
  ASSERT_TRUE(reset.Receive(kTwelve));
  // Brings the object back to its state before the first byte. This matters because one socket
  // object may serve several requests, as it does in the tests further down.
  reset.Reset();
  EXPECT_FALSE(reset.StatusLineRead());
  EXPECT_EQ(reset.GetBodyLength(), 0);
  EXPECT_EQ(reset.GetStatusCode(), 0);
  EXPECT_EQ(reset.ContentLength(), 0);
}

// Whatever part of the response never ends, what is held stays within the cap, and every
// received byte is looked at a bounded number of times (a whole cap's worth of one unended
// line used to cost tens of seconds of processor time).
TEST_F(ResponseReaderTest, EveryReceivedByteCountsAgainstTheCapAndIsScannedOnce) {
  struct Case {
    const char* what;
    std::string start;
    std::string filler;  // repeated until the reader refuses
  };
  // Each filler is built so that its part never ends. The 4095 letters with a CR are followed by
  // another letter, not an LF, so no line end appears although a CR closes each piece. In the last
  // case the announced length is 8 below the cap and passes by itself, but the status line alone
  // has 17 bytes, so the sum goes over the cap before the body is whole.
  const Case cases[] = {
      {"a status line without end", "HTTP/1.1 200 ", std::string(4096, 'a')},
      {"header lines without end", "HTTP/1.1 200 OK\r\n", "X-More: " + std::string(4086, 'h') + "\r\n"},
      {"one header line without end", "HTTP/1.1 200 OK\r\nX-Long: ", std::string(4095, 'h') + "\r"},
      {"a body longer than the cap allows after the headers",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kvrla::kMaxResponseBytes - 8) + "\r\n\r\n",
       std::string(4096, 'b')},
  };
  for (const Case& c : cases) {
    HTTPSRequestSock r;
    // Processor time, not time on the wall, so a busy machine disturbs the limit at the end less.
    const std::clock_t started = std::clock();
    std::size_t fed = 0;
    bool ok = r.Receive(c.start);
    ASSERT_TRUE(ok) << c.what;
    fed += c.start.size();
    // The bound on `fed` ends the loop even if the reader never refuses; the EXPECT_FALSE after it
    // then reports the failure.
    while (ok && fed <= kvrla::kMaxResponseBytes + c.filler.size()) {
      ok = r.Receive(c.filler);
      if (!ok) break;
      // Reached only for pieces that were taken, so `fed` leaves out the one that was refused.
      fed += c.filler.size();
      ASSERT_FALSE(r.Complete()) << c.what;
    }
    const double seconds = static_cast<double>(std::clock() - started) / CLOCKS_PER_SEC;
    EXPECT_FALSE(ok) << c.what;
    EXPECT_LE(fed, kvrla::kMaxResponseBytes) << c.what;
    // Together with the line before, this fixes the point of refusal: all that was taken fits
    // under the cap, and the refused piece would have passed it. A reader that gives up too early
    // fails here.
    EXPECT_GT(fed + c.filler.size(), kvrla::kMaxResponseBytes) << c.what;
    EXPECT_LT(seconds, 8.0) << c.what;
  }
}

// --- Against a server ------------------------------------------------------------------------

class TransportTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    cert_ = kvrlatest::MakeCert({.ips = {"127.0.0.1"}});
  }
  // One request of the socket object to `server`; the response text on failure.
  bool Request(TlsTestServer& server, std::string& text, HTTPSRequestSock& sock, const std::string& body = "<x/>") {
    // SendRequest takes the extra headers as ready text, each line with its own CR LF, and doesn't
    // leave the length to be guessed: it is counted here from the body.
    return sock.SendRequest(server.Port(), "POST", "127.0.0.1", "/KVXMLRemote", "Content-Length: " +
                            std::to_string(body.size()) + "\r\n", body, text);
  }
  // Returns the error text of one request against a server that lives only for this call. A
  // request that succeeds is reported as a failure of the test.
  std::string FailureText(TlsTestServer::Handler handler) {
    TlsTestServer server(cert_, std::move(handler));
    HTTPSRequestSock sock;
    std::string text;
    EXPECT_FALSE(Request(server, text, sock));
    return text;
  }

  kvrlatest::KeyCert cert_;
};

TEST_F(TransportTest, TheRequestIsAnHttp10PostWithTheSoapHeaders) {
  auto reader = std::make_shared<kvsoap::WsdlReader>();
  ASSERT_TRUE(reader->Load(u"KVXMLRPService", u"KVXMLRPServiceSoap",
                           kvtext::Utf8ToUtf16(*kvrla::FindResource("WSDL", 201))));
  kvsoap::SoapMessage msg;
  ASSERT_TRUE(msg.Initialize(reader, u"", u"", u""));
  msg.SetRequestMode(true);
  msg.SetMethodName(u"GetReleaseInfo");
  msg.SetMethodNamespace(u"http://kvxml.invalid/KVXMLRemote/2.1");
  // Must come before Send, which refuses a message that has not been serialized.
  ASSERT_TRUE(msg.Serialize());

  const std::string envelope = kvrlatest::RpcResponse("GetReleaseInfo", "<GetReleaseInfoResult>1</GetReleaseInfoResult>");
  TlsTestServer server(cert_, Answer(kvrlatest::SoapHttpResponse(envelope)));
  kvrla::HTTPSConnector connector;
  // Before the first Send there is no outgoing text and its length is 0.
  EXPECT_EQ(connector.GetXMLOutLength(), 0u);
  connector.Send("urn:action", "127.0.0.1", server.Port(), "/KVXMLRemote", "agent/1", msg);
  EXPECT_EQ(connector.GetHttpStatus(), 200);
  const std::string body = *msg.RequestBytes();
  EXPECT_EQ(std::string(connector.GetXMLOut()), body);
  ASSERT_EQ(server.Requests().size(), 1u);
  // Compares the entire request, so the order of the headers, the empty line and the byte count
  // are all fixed. A header added to the connector makes this test fail.
  EXPECT_EQ(server.Requests()[0], "POST /KVXMLRemote HTTP/1.0\r\n"
                                  "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
                                  "User-Agent: agent/1\r\n"
                                  "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n"
                                  "SOAPAction: urn:action\r\n"
                                  "\r\n" + body);
  // Send has left the response in the message, and the message is switched from request to
  // response before it is parsed.
  msg.SetRequestMode(false);
  ASSERT_TRUE(msg.ParseResponse());
  EXPECT_TRUE(msg.CheckRpcResponse());
}

TEST_F(TransportTest, TheHttpStatusDecidesTheOutcome) {
  auto reader = std::make_shared<kvsoap::WsdlReader>();
  ASSERT_TRUE(reader->Load(u"KVXMLRPService", u"KVXMLRPServiceSoap",
                           kvtext::Utf8ToUtf16(*kvrla::FindResource("WSDL", 201))));
  const std::string xml = "Content-Type: text/xml; charset=utf-8\r\n";
  // `text` is checked only where a fault is thrown. The two rows with -1 show that 500 passes like
  // 200, since SOAP faults arrive with it, and that the connector doesn't parse: "<a/" is not
  // well-formed XML and still goes through. The type is compared with its case, so "TEXT/XML" is
  // refused. Category 2 marks only 401 and 503 in this table.
  struct Case {
    std::string response;
    int category;  // -1: no fault
    std::string text;
  } cases[] = {
      {HttpResponse("HTTP/1.1 200 OK", xml + "Content-Length: 3\r\n", "<a/"), -1, ""},
      {HttpResponse("HTTP/1.1 500 Internal Server Error", xml + "Content-Length: 3\r\n", "<a/"), -1, ""},
      {HttpResponse("HTTP/1.1 301 Moved", "Location: https://x/\r\n", ""), 1, "HTTP Redirect: Moved permanently."},
      {HttpResponse("HTTP/1.1 302 Found", "Location: https://x/\r\n", ""), 1, "HTTP Redirect: Moved temporarily."},
      {HttpResponse("HTTP/1.1 400 Bad Request", "", ""), 1, "HTTP Client Error: Bad Request."},
      {HttpResponse("HTTP/1.1 401 Unauthorized", "", ""), 2, "HTTP Client Error: Unauthorized."},
      {HttpResponse("HTTP/1.1 403 Forbidden", "", ""), 1, "HTTP Client Error: Forbidden."},
      {HttpResponse("HTTP/1.1 404 Not Found", "", ""), 1, "HTTP Client Error: Not Found."},
      {HttpResponse("HTTP/1.1 501 Not Implemented", "", ""), 1, "HTTP Server Error: Not Implemented."},
      {HttpResponse("HTTP/1.1 503 Service Unavailable", "", ""), 2, "HTTP Server Error: Service Unavailable."},
      {HttpResponse("HTTP/1.1 418 Teapot", "", ""), 1, "Server reached its maximum capacity."},
      {"HTTP/1.1 402 Payment Required\r\nContent-Length: 4\r\n\r\nbody", 1, "Unexpected HTTP Status Code."},
      {HttpResponse("HTTP/1.1 200 OK", "Content-Type: application/soap+xml\r\nContent-Length: 3\r\n", "<a/"), 1,
       "Unexpected MIME type in Response."},
      {HttpResponse("HTTP/1.1 200 OK", "Content-Type: TEXT/XML\r\nContent-Length: 3\r\n", "<a/"), 1,
       "Unexpected MIME type in Response."},
  };
  for (const auto& c : cases) {
    TlsTestServer server(cert_, Answer(c.response));
    // Message and connector are new for each case, so no status or body of the previous response
    // can influence the next.
    kvsoap::SoapMessage msg;
    ASSERT_TRUE(msg.Initialize(reader, u"", u"", u""));
    msg.SetRequestMode(true);
    msg.SetMethodName(u"GetReleaseInfo");
    ASSERT_TRUE(msg.Serialize());
    kvrla::HTTPSConnector connector;
    try {
      connector.Send("a", "127.0.0.1", server.Port(), "/", "", msg);
      // Reached only when nothing was thrown, so a row that expects a fault fails here with its
      // response text.
      EXPECT_EQ(c.category, -1) << c.response;
    } catch (const kvrla::SOAPProxyFault& f) {
      EXPECT_EQ(f.category, c.category) << c.response;
      EXPECT_EQ(kvtext::Utf16ToUtf8(f.text), c.text);
      // The same text must be in the log as an error; the log may hold the lines of earlier cases
      // too, which is why it is searched and not compared.
      EXPECT_NE(LogText().find(" E HTTPSConnector - " + c.text + "\r\n"), std::string::npos);
    }
  }
}

TEST_F(TransportTest, AnUnserializedMessageIsNotSent) {
  auto reader = std::make_shared<kvsoap::WsdlReader>();
  ASSERT_TRUE(reader->Load(u"KVXMLRPService", u"KVXMLRPServiceSoap",
                           kvtext::Utf8ToUtf16(*kvrla::FindResource("WSDL", 201))));
  kvsoap::SoapMessage msg;
  ASSERT_TRUE(msg.Initialize(reader, u"", u"", u""));
  kvrla::HTTPSConnector connector;
  try {
    // Nothing listens on this port, so an attempt to connect would give a text about the
    // connection. The text expected below shows that the message is checked first.
    connector.Send("a", "127.0.0.1", kvrlatest::ClosedPort(), "/", "", msg);
    ADD_FAILURE() << "no fault";
  } catch (const kvrla::SOAPProxyFault& f) {
    EXPECT_EQ(f.category, 2);
    EXPECT_EQ(f.text, u"Could not obtain SOAP request message.");
  }
}

TEST_F(TransportTest, AResponseThatArrivesInPiecesIsReadWhole) {
  const std::string response = HttpResponse("HTTP/1.1 200 OK", "Content-Type: text/xml\r\nContent-Length: 26\r\n",
                                            "abcdefghijklmnopqrstuvwxyz");
  // Headers and empty line take 63 bytes here. Pieces of 7 therefore end exactly where the body
  // begins, after nine of them, pieces of 60 split the end of the headers, and pieces of 1 split
  // everything.
  for (const std::size_t piece : {1u, 7u, 60u}) {
    // The handler holds references to `response` and `piece`; both outlive the server, which ends
    // with each round.
    TlsTestServer server(cert_, [&](kvrlatest::ServerConnection& c) {
      c.ReadRequest();
      c.SendInPieces(response, piece, 2ms);
    });
    HTTPSRequestSock sock;
    std::string text;
    ASSERT_TRUE(Request(server, text, sock)) << text;
    EXPECT_EQ(std::string(sock.GetBody(), sock.GetBodyLength()), "abcdefghijklmnopqrstuvwxyz") << piece;
  }
}

TEST_F(TransportTest, ALargeResponseIsReadInChunks) {
  std::string big(300000, 'x');
  // Puts a letter that depends on the position at every 97th byte, 'a' at 0 and 't' at 97 (97 % 26
  // = 19). A chunk lost, doubled or out of order then changes the body, which it might not in a
  // run of equal letters.
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  // A TLS record carries at most 16384 bytes, so the 300000 need at least 19 records. There is no
  // Content-Type, which this layer does not ask for.
  TlsTestServer server(cert_, Answer(HttpResponse("HTTP/1.0 200 OK", "Content-Length: 300000\r\n", big)));
  HTTPSRequestSock sock;
  std::string text;
  ASSERT_TRUE(Request(server, text, sock)) << text;
  EXPECT_EQ(std::string(sock.GetBody(), sock.GetBodyLength()), big);
}

TEST_F(TransportTest, ABodyLongerThanAnnouncedEndsTheResponse) {
  TlsTestServer server(cert_, [](kvrlatest::ServerConnection& c) {
    c.ReadRequest();
    c.Send("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokTRAILING");
    std::this_thread::sleep_for(3s);  // holds the connection: the client must not wait for it
  });
  HTTPSRequestSock sock;
  std::string text;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Request(server, text, sock)) << text;
  // Below the 3 seconds for which the server holds the connection, so success in this time can
  // only come from the announced length, not from the close.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(std::string(sock.GetBody(), sock.GetBodyLength()), "ok");
}

TEST_F(TransportTest, AResponseWhoseEndCannotBeFoundFailsWhenTheServerCloses) {
  // None of these responses can be taken as complete, for different reasons, yet the caller gets
  // one text for all. For instance "short" brings 5 of 40 bytes, and the read after it meets the
  // closed connection. The reasons can be told apart in the log only.
  struct Case {
    const char* what;
    std::string response;
  } cases[] = {
      {"no response", ""},
      {"content length 0", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 0\r\n\r\n"},
      {"no blank after the colon", "HTTP/1.1 200 OK\r\nContent-Length:4\r\n\r\nbody"},
      {"fewer bytes than announced", "HTTP/1.1 500 E\r\nContent-Length: 40\r\n\r\nshort"},
      {"status line of two words", "HTTP/1.0 200\r\nContent-Length: 4\r\n\r\nbody"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FailureText(Answer(c.response)), "Cannot read from SSL connection.") << c.what;
  }
  EXPECT_NE(LogText().find(" E SSLRead failed with value = 0x"), std::string::npos);
  EXPECT_NE(LogText().find(" E ParseStatusLine error\r\n"), std::string::npos);
}

TEST_F(TransportTest, AServerThatHasGoneCannotEndTheProcess) {
  // The server closes at once; writing a large request into the closed connection must fail
  // as an error, not as a signal.
  TlsTestServer server(cert_, [](kvrlatest::ServerConnection&) {});
  HTTPSRequestSock sock;
  std::string text;
  // 16 MiB is far more than socket buffers commonly hold, so the write is still under way when the
  // other side is gone. Such a write raises SIGPIPE by default, which would end the whole test
  // program.
  EXPECT_FALSE(Request(server, text, sock, std::string(16 * 1024 * 1024, 'x')));
  // Which of the two it is depends on timing: the close may be noticed during the write or only at
  // the read after it.
  EXPECT_TRUE(text == "Cannot write to SSL connection." || text == "Cannot read from SSL connection.") << text;
}

TEST_F(TransportTest, ConnectionFailuresHaveTextsOfTheirOwn) {
  HTTPSRequestSock sock;
  std::string text;
  EXPECT_FALSE(sock.SendRequest(443, "POST", "no such host", "/", "", "", text));
  EXPECT_EQ(text, "Could not find server 'no such host'.");
  const auto port = kvrlatest::ClosedPort();
  // The same object is used again right after a failure; a failed request must not stop the next
  // from giving its own text.
  EXPECT_FALSE(sock.SendRequest(port, "POST", "127.0.0.1", "/", "", "", text));
  EXPECT_EQ(text, "The server '127.0.0.1' at port '" + std::to_string(port) +
                      "' is not started or cannot be reached due to a network failure.");
  // Self-signed for another name, so the TCP connection succeeds and the certificate is what ends
  // the attempt.
  const kvrlatest::KeyCert other = kvrlatest::MakeCert({.dns = {"elsewhere"}});
  TlsTestServer server(other, Answer(""));
  EXPECT_FALSE(sock.SendRequest(server.Port(), "POST", "127.0.0.1", "/", "", "", text));
  EXPECT_EQ(text, "The SSL connection to server '127.0.0.1' cannot be established.");
  // Port 0 makes the connection object invalid, so this fails before any connect and has a text of
  // its own.
  EXPECT_FALSE(sock.SendRequest(0, "POST", "127.0.0.1", "/", "", "", text));
  EXPECT_EQ(text, "SSL connection is not valid.");

  const std::string log = LogText();
  EXPECT_NE(log.find(" E SSL MakeConnection to no such host:443 failed with value = 0xC0FFEE02 (last Error = "
                     "0xC0FFEE02)\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" E SSL MakeConnection to 127.0.0.1:" + std::to_string(port) +
                     " failed with value = 0xC0FFEE0D (last Error = 0xC0FFEE0D)\r\n"),
            std::string::npos);
  EXPECT_NE(log.find("failed with value = 0xC0FFEE06"), std::string::npos);
  EXPECT_NE(log.find(" E sslConnection is not valid (last Error = 0xC0FFEEFF)\r\n"), std::string::npos);
}

TEST_F(TransportTest, AHostNameCannotForgeALogLine) {
  HTTPSRequestSock sock;
  std::string text;
  // The host holds a CR LF followed by what looks like the start of a log entry. If it were logged
  // as it stands, the second half would appear as a line of its own.
  EXPECT_FALSE(sock.SendRequest(443, "POST", "evil\r\n20040315.093005 E forged", "/", "", "", text));
  const std::string log = LogText();
  EXPECT_EQ(log.find("\r\n20040315.093005 E forged"), std::string::npos) << log;
  // The control characters must appear as a backslash with a letter, which keeps the name readable
  // and the entry on one line.
  EXPECT_NE(log.find("SSL MakeConnection to evil\\r\\n20040315.093005 E forged:443 failed"), std::string::npos);
}

TEST_F(TransportTest, AnInvalidContextIsBuiltAgainByTheNextRequest) {
  kvrlatest::WriteFile(Path("empty.crt"), "");
  kvrla::SetRootStorePath(Path("empty.crt"));
  TlsTestServer server(cert_, Answer(HttpResponse("HTTP/1.1 404 Not Found", "", "")));
  HTTPSRequestSock sock;
  std::string text;
  EXPECT_FALSE(Request(server, text, sock));
  EXPECT_EQ(text, "SSL client is not valid due to possible installation problem.");
  EXPECT_NE(LogText().find(" E sslClient is not valid (last Error = 0xBEEF0004)\r\n"), std::string::npos);
  // Only the path is set back and ReleaseSslClient is not called: the next request itself has to
  // notice the invalid client and build it anew.
  kvrla::SetRootStorePath(kvrla::kSystemRootStore);
  ASSERT_TRUE(Request(server, text, sock)) << text;
  // SendRequest succeeds with a 404, because at this level any complete response is a success.
  // HTTPSConnector is what turns the status into a fault.
  EXPECT_EQ(sock.GetStatusCode(), 404);
}

TEST_F(TransportTest, NoConnectionLockMeansNoConnection) {
  // A plain file where a folder is needed: nothing can be created below it, even by root, whom
  // missing permissions would not stop.
  kvrlatest::WriteFile(Path("not-a-folder"), "x");
  kvrla::CreateConnectionLock(Path("not-a-folder/locks"));
  HTTPSRequestSock sock;
  std::string text;
  EXPECT_FALSE(sock.SendRequest(443, "POST", "127.0.0.1", "/", "", "", text));
  // The caller reads of a timeout, while the real cause, a lock that could not be created, is
  // found only in the log.
  EXPECT_EQ(text, "SSL connection timeout.");
  EXPECT_NE(LogText().find(" E HTTPS Mutex cannot be created\r\n"), std::string::npos);
}

}  // namespace
