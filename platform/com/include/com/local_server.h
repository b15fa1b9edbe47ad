// Local servers: a running program serves its class objects to the other processes of the
// same user.
//
// A class object registered with CoRegisterClassObject(CLSCTX_LOCAL_SERVER) listens on a Unix
// stream socket named after its class identifier in the user's socket folder (see
// FindSocketFolder). A connection from a process of another user is closed at once. Each
// connection is one object: its first frame names the interface, the class object makes the
// object, and every later frame is one call on it (framing in com/remoting.h). An open
// connection holds one server lock (LockServer of the class object); closing it, or the
// caller going away, releases the object and the lock.
//
// Calls are served on the thread that runs the event loop: it watches LocalServerDescriptor()
// for readability and then calls DispatchLocalServer(). A method may run a nested loop that
// dispatches again (a modal dialog, a wait): other connections are served meanwhile, and the
// connection whose call is open gets its reply when the call returns. Registration,
// revocation and dispatch belong to that one thread.
//
// No caller holds up another: replies are written without blocking, what a caller does not
// take waits on its own connection (which is not read meanwhile), and a caller that takes
// nothing for a few seconds is dropped as if it had gone away. Open connections are bounded,
// below the process's descriptor limit; beyond the bound a caller is refused at once, and
// when the process has no descriptor left, accepting rests for a moment instead of spinning.
//
// CoCreateInstance / CoGetClassObject with CLSCTX_LOCAL_SERVER connect to the class's server
// in any of the user's places (see ConnectToRunningServer); when nobody answers they start the
// program named by HKCR\CLSID\{clsid}\LocalServer32 with kStartSwitch and a fixed
// environment, and look again in every place for a few seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "com/base.h"
#include "com/guid.h"
#include "com/unknown.h"

inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;

/// Serves `class_object` (it must answer IClassFactory) for `clsid` to any number of
/// connections (CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE); `*cookie` identifies the
/// registration for CoRevokeClassObject. CO_E_OBJISREG when a live server already answers for
/// the class in any of the user's places (see kvcom::ConnectToRunningServer); E_ACCESSDENIED when no socket folder
/// passes, kvcom::kSocketPathTooLong when the socket's path is too long (see kvcom::FindSocketPath).
KVCOM_API HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* class_object, DWORD clsctx, DWORD flags,
                                        DWORD* cookie);
/// Stops listening and releases the class object; objects already made live on.
KVCOM_API HRESULT CoRevokeClassObject(DWORD cookie);

namespace kvcom {

/// The switch with which activation starts a local server program.
inline constexpr char kStartSwitch[] = "-Embedding";
/// How long activation waits for a program it started to answer.
inline constexpr int kStartTimeoutMs = 5000;

/// The user's socket folder, where the local servers, activation and the single-instance
/// hand-off all meet: the user's private place of kind "kvcom" (kvfile::FindPrivatePlace, whose
/// rule it shares with the user's lock files).

/// A socket path that no Unix socket address can hold.
inline constexpr HRESULT kSocketPathTooLong = HRESULT_FROM_WIN32(206);  // ERROR_FILENAME_EXCED_RANGE

/// A place in the user's socket folder, or why none can be had: `error` is E_ACCESSDENIED
/// when no place passes and kSocketPathTooLong for a path too long; `problem` says it in words.
struct SocketPlace {
  std::optional<std::string> path;
  HRESULT error = S_OK;
  std::string problem;
};
KVCOM_API SocketPlace FindSocketFolder();
/// The socket `name` in that folder.
KVCOM_API SocketPlace FindSocketPath(std::string_view name);

/// A connected, close-on-exec stream socket to `path` (a connect interrupted by a signal is
/// made again), or -1 with errno set (ENAMETOOLONG for a path no socket address holds).
KVCOM_API int ConnectSocket(const std::string& path);

/// A server of this user's that listens on the socket `name`, connected to; `fd` is -1 when
/// none answers. The search looks in every private place of the user's, whatever this
/// process's environment (kvfile::PrivatePlaceCandidates): $XDG_RUNTIME_DIR/kvcom when that
/// folder is private, then /tmp/kvcom-<uid>, then the home place, each only while it is still
/// a private folder of the user's own. So a server started without a runtime folder (cron, su,
/// ssh without a session manager) is found from a session that has one, and one started while
/// /tmp was taken is found once /tmp is free again. Activation searches so before it starts a
/// program and while it waits for it, CoRegisterClassObject before it serves, and the single
/// instance of a program for a first instance to hand over to: a start that finds the lock
/// held and nobody answering searches again, and tries the lock again, for a bounded time.
struct RunningServer {
  int fd = -1;
  std::string path;
};
KVCOM_API RunningServer ConnectToRunningServer(std::string_view name);

/// How long a listener rests when the process has no descriptor to give.
inline constexpr std::chrono::milliseconds kAcceptBackOff{100};

/// Accepts the connections waiting on the non-blocking `listener`, a bounded batch per call.
/// A peer of another user is closed at once, and so is one beyond `limit` open peers (`open()`
/// counts them; the limit is lowered where the process's descriptor limit leaves little room).
/// Every other peer, non-blocking and close-on-exec, goes to `take`, which answers whether to
/// go on. True when the process has no descriptor to give: the peer stays queued, and the
/// listener rests for kAcceptBackOff instead of firing again at once.
KVCOM_API bool AcceptPeers(int listener, std::size_t limit, const std::function<std::size_t()>& open,
                           const std::function<bool(int)>& take);

/// One descriptor that becomes readable whenever a registered class or an open connection
/// has work; it stays the same for the life of the process.
KVCOM_API int LocalServerDescriptor();
/// Serves what is ready now (new connections, calls, closed connections) without waiting.
/// May be called again from inside a call it serves.
KVCOM_API void DispatchLocalServer();

}  // namespace kvcom
