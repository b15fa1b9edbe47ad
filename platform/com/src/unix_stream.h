// Frames over Unix stream sockets, shared by the caller's channel and the local server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com/base.h"
#include "com/guid.h"

namespace kvcom::detail {

/// A connected, close-on-exec socket to `path`, or -1 with errno set.
int ConnectUnix(const std::string& path);
/// Writes the whole buffer to a blocking socket (the caller's side).
bool SendAll(int fd, const std::uint8_t* data, std::size_t size);
/// The length prefix and `payload` as one frame.
bool SendFrame(int fd, const std::vector<std::uint8_t>& payload);
/// Reads one whole frame from a blocking socket; false at the end of the stream, on an error
/// or for a frame above the limit.
bool ReceiveFrame(int fd, std::vector<std::uint8_t>* payload);

/// CoGetClassObject for CLSCTX_LOCAL_SERVER: `program` is the class's LocalServer32 value.
HRESULT GetLocalClassObject(const CLSID& clsid, const std::string& program, const IID& riid, void** ppv);

}  // namespace kvcom::detail
