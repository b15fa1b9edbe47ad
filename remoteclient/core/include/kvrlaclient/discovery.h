// Finding remote-access servers on the local network, and checking one by a SOAP call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvrlaclient {

/// One server's answer to the discovery request.
struct ServerInfo {
  std::string name;
  std::int32_t port = 0;
  std::string extra;  // the text after the third colon; kept, shown nowhere

  bool operator==(const ServerInfo&) const = default;
};

inline constexpr char kDiscoveryGroup[] = "233.1.1.1";
inline constexpr std::uint16_t kDiscoveryPort = 19999;
inline constexpr char kDiscoveryRequest[] = "kvRLAClient";  // sent without its terminating zero
inline constexpr std::size_t kDiscoveryReplyMax = 300;

/// "kvRLAServer:name:port[:extra]" (the first field in any case); nullopt for anything else.
std::optional<ServerInfo> ParseDiscoveryReply(std::string_view reply);

class CServerAutoDiscovery {
 public:
  /// Sends one request datagram to the discovery group and collects the replies that come
  /// within 700 ms, in arrival order (duplicates kept). True once the request has been sent,
  /// whether or not anyone answered; false when it could not be sent.
  bool Discover(std::vector<ServerInfo>& servers);
};

/// Calls "GetReleaseInfo" on `server`:`port`. False when the check could not run at all;
/// otherwise true, with `succeeded` telling whether the call succeeded and `fault` the text
/// of a failed call.
bool VerifyServer(const std::string& server, std::int32_t port, bool& succeeded, std::string& fault);

}  // namespace kvrlaclient
