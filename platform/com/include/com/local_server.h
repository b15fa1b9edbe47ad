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
// CoCreateInstance / CoGetClassObject with CLSCTX_LOCAL_SERVER connect to that socket; when
// nobody answers they start the program named by HKCR\CLSID\{clsid}\LocalServer32 with
// kStartSwitch and a fixed environment, and retry for a few seconds.
#pragma once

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
/// the class; E_ACCESSDENIED when no socket folder passes, kvcom::kSocketPathTooLong when the
/// socket's path is too long (see kvcom::FindSocketPath).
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

/// FindSocketFolder's path alone.
KVCOM_API std::optional<std::string> LocalServerFolder();
/// The socket of `clsid` in that folder.
KVCOM_API std::optional<std::string> LocalServerSocketPath(REFCLSID clsid);

/// One descriptor that becomes readable whenever a registered class or an open connection
/// has work; it stays the same for the life of the process.
KVCOM_API int LocalServerDescriptor();
/// Serves what is ready now (new connections, calls, closed connections) without waiting.
/// May be called again from inside a call it serves.
KVCOM_API void DispatchLocalServer();

}  // namespace kvcom
