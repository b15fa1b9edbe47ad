// An IKVAppClientH with canned answers, served by the test server program and, in the tests'
// own process, by the tests that drive the server side themselves.
//
// GetApplicationAuthenticationInfo answers by application name:
//   "env"   login: the server's environment, one entry a line, sorted; password: its arguments
//   "count" login: "<live objects> <module locks> <open waits>"; password: the process id
//   "deny"  fills both out values, then answers KVAPPCLIENT_E_ACCESS_DENIED
//   "wait"  serves other connections until LogMessage(kReleaseLevel) arrives (at most
//           5 seconds); login "released" or "timed out"
//   other   login: the identifier, password: the path, exactly as received (null stays null)
// LogMessage answers a negative level as its HRESULT, so any failure code can be sent back.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/local_server.h"
#include "com/object.h"
#include "kvrlaclient/app_client.h"
#include "text/numbers.h"

extern char** environ;

namespace kvtest {

inline constexpr LONG kReleaseLevel = 1000;

inline std::vector<std::string>& ServerArguments() {
  static std::vector<std::string> args;
  return args;
}

/// Serves the local server's work until `done` answers true or `limit` has passed.
template <class Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{kvcom::LocalServerDescriptor(), POLLIN, 0};
    ::poll(&p, 1, 10);
    kvcom::DispatchLocalServer();
  }
  return true;
}

class TestAppClient final : public kvcom::ComObject<TestAppClient, IKVAppClientH> {
 public:
  TestAppClient() { ++Live(); }
  ~TestAppClient() { --Live(); }

  static std::atomic<int>& Live() {
    static std::atomic<int> live{0};
    return live;
  }
  static std::atomic<int>& Waiting() {
    static std::atomic<int> waiting{0};
    return waiting;
  }
  static std::atomic<bool>& Released() {
    static std::atomic<bool> released{false};
    return released;
  }

  HRESULT GetRemoteTargetInfo(BSTR* serverName, LONG* port) override {
    *serverName = kvcom::AllocBstr(u"kv-server-\u00e9");
    *port = 3790;
    return S_OK;
  }

  HRESULT GetApplicationAuthenticationInfo(BSTR appName, BSTR appID, BSTR appPath, BSTR* login,
                                           BSTR* password) override {
    const std::u16string_view name = kvcom::BstrView(appName);
    if (name == u"env") {
      std::vector<std::string> env;
      for (char** e = environ; *e; ++e) env.emplace_back(*e);
      std::sort(env.begin(), env.end());
      *login = kvcom::AllocBstrUtf8(Join(env));
      *password = kvcom::AllocBstrUtf8(Join(ServerArguments()));
    } else if (name == u"count") {
      *login = kvcom::AllocBstrUtf8(kvtext::FormatInt(Live()) + " " +
                                    kvtext::FormatInt(kvcom::ThisModule().LockCount()) + " " +
                                    kvtext::FormatInt(Waiting()));
      *password = kvcom::AllocBstrUtf8(kvtext::FormatInt(::getpid()));
    } else if (name == u"deny") {
      *login = kvcom::AllocBstr(u"not for you");
      *password = kvcom::AllocBstr(u"secret");
      return KVAPPCLIENT_E_ACCESS_DENIED;
    } else if (name == u"wait") {
      ++Waiting();
      const bool released = PumpUntil([] { return Released().load(); }, std::chrono::seconds(5));
      --Waiting();
      *login = kvcom::AllocBstr(released ? u"released" : u"timed out");
    } else {
      *login = appID ? kvcom::AllocBstr(kvcom::BstrView(appID)) : nullptr;
      *password = appPath ? kvcom::AllocBstr(kvcom::BstrView(appPath)) : nullptr;
    }
    return S_OK;
  }

  HRESULT LogMessage(LONG level, BSTR, BSTR, BSTR) override {
    if (level == kReleaseLevel) Released() = true;
    return level < 0 ? level : S_OK;
  }

 private:
  static std::string Join(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
  }
};

}  // namespace kvtest
