// The library as its callers load it: from a folder of its own, through its exports only.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "KVRLASoapCli.h"
#include "com/bstr.h"
#include "support.h"
#include "text/utf.h"

namespace {

// Asks the dynamic linker which loaded object holds the address of Log, so the answer is the file
// really in use and not a guessed path. The canonical form resolves links, which lets other tests
// compare folders as plain strings. An empty string means the lookup failed.
std::string LibraryPath() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<const void*>(&Log), &info) || !info.dli_fname) return {};
  return std::filesystem::canonical(info.dli_fname).string();
}

std::string LibraryFolder() { return std::filesystem::path(LibraryPath()).parent_path().string(); }

TEST(Library, IsTheSharedObjectBesideTheTestProgram) {
  const std::string path = LibraryPath();
  EXPECT_EQ(std::filesystem::path(path).filename(), "KVRLASoapCli.so");
  EXPECT_EQ(LibraryFolder(), std::filesystem::canonical("/proc/self/exe").parent_path().string());
}

// Lists the dynamic symbols with nm and sorts them into the library's own and the rest, so a
// helper that leaks out of the library fails here by name.
TEST(Library, ExportsTheClassSoapClientAndLogOnly) {
  const std::string command = "nm -D --defined-only -C '" + LibraryPath() + "'";
  std::FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    // Only the first two spaces separate fields. A demangled name such as "vtable for SoapClient"
    // has spaces of its own and is kept whole.
    if (!s.empty() && s.back() == '\n') s.pop_back();
    // "<address> <kind> <name>"
    const auto first = s.find(' '), second = s.find(' ', first + 1);
    if (second != std::string::npos) names.insert(s.substr(second + 1));
  }
  // A nonzero status means nm could not run or failed, and its list would then prove nothing.
  ASSERT_EQ(::pclose(p), 0);
  std::set<std::string> unexpected;
  for (const auto& n : names) {
    const bool ours = n.rfind("SoapClient::", 0) == 0 || n == "Log(LogLevel, char const*)" ||
                      n == "typeinfo for SoapClient" || n == "typeinfo name for SoapClient" ||
                      n == "vtable for SoapClient";
    if (!ours) unexpected.insert(n);
  }
  // The message is evaluated only on failure, so begin() is not dereferenced for an empty set.
  EXPECT_TRUE(unexpected.empty()) << "exported: " << *unexpected.begin();
  for (const char* needed :
       {"SoapClient::SoapClient()", "SoapClient::~SoapClient()", "SoapClient::Initialize()",
        "SoapClient::SetHostAndPort(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > "
        "const&, int)",
        "Log(LogLevel, char const*)"})
    EXPECT_EQ(names.count(needed), 1u) << needed;
}

// The log is appended to across runs, so the process id in the marker keeps an earlier run's line
// from satisfying the search.
TEST(Library, LogsIntoTheLogsFolderBesideItself) {
  const std::string marker = "library test marker " + std::to_string(::getpid());
  Log(llError, marker.c_str());
  const std::string log = kvrlatest::ReadFile(LibraryFolder() + "/Logs/kvappclilog.txt");
  EXPECT_NE(log.find(" E " + marker + "\r\n"), std::string::npos);
}

TEST(Library, CallsTheServiceWithTheTrustFilesBesideItself) {
  // Pins of earlier runs would name an older certificate of this test's server.
  std::filesystem::remove(LibraryFolder() + "/userCertPins.txt");
  const kvrlatest::KeyCert cert = kvrlatest::MakeCert({.ips = {"127.0.0.1"}});
  kvrlatest::TlsTestServer server(
      cert, kvrlatest::Answer(kvrlatest::SoapHttpResponse(kvrlatest::RpcResponse(
                "GetReleaseInfo", "<GetReleaseInfoResult>Release 2.1</GetReleaseInfoResult>"))));
  SoapClient client;
  ASSERT_TRUE(client.Initialize());
  client.SetHostAndPort("127.0.0.1", server.Port());
  kvcom::Variant result;
  BSTR error = nullptr;
  const HRESULT hr = client.InvokeSOAPMethod(u"GetReleaseInfo", nullptr, nullptr, 0, result, &error);
  EXPECT_EQ(hr, S_OK) << kvcom::BstrToUtf8(error);
  SysFreeString(error);
  EXPECT_EQ(kvcom::BstrView(result->bstrVal), u"Release 2.1");
  EXPECT_TRUE(std::filesystem::exists(LibraryFolder() + "/root.pem"));
  EXPECT_TRUE(std::filesystem::exists(LibraryFolder() + "/userCerts.pem"));
  // The space after the address matches the "host fingerprint" form of a pin line. The self-signed
  // test certificate was thus pinned under the host the client asked for.
  EXPECT_NE(kvrlatest::ReadFile(LibraryFolder() + "/userCertPins.txt").find("127.0.0.1 "), std::string::npos);
}

}  // namespace
