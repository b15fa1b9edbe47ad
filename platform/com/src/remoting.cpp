/*
 * Carries calls between processes over Unix stream sockets, one length-prefixed frame for the
 * request and one for the reply. A Writer appends typed fields to a byte buffer and a Reader takes
 * them off again, so both ends must use the same field order. Channel::Call joins the pieces: it
 * sends the slot and arguments, waits for the answer and splits the leading HRESULT from the out
 * values. A process-wide table under its own mutex finds the marshaler of an interface id.
 */
#include "com/remoting.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "com/bstr.h"
#include "text/utf.h"
#include "unix_stream.h"

namespace kvcom::detail {

int ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  // The terminating zero needs a byte too, so a path of exactly sizeof(sun_path) is refused: with
  // 108 bytes there, 107 is the longest.
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close() may change errno, and the caller is to see why connect failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that would end
    // the process.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

bool SendFrame(int fd, const std::vector<std::uint8_t>& payload) {
  if (payload.size() > remote::kMaxFrame) return false;
  std::vector<std::uint8_t> frame(4 + payload.size());
  remote::StoreUint32(frame.data(), static_cast<std::uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(frame.data() + 4, payload.data(), payload.size());
  return SendAll(fd, frame.data(), frame.size());
}

namespace {

bool ReceiveExact(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReceiveFrame(int fd, std::vector<std::uint8_t>* payload) {
  std::uint8_t head[4];
  if (!ReceiveExact(fd, head, 4)) return false;
  const std::uint32_t n = remote::LoadUint32(head);
  // Checked before the resize, so a corrupt length cannot demand a huge buffer. A length of 0 is a
  // valid empty frame.
  if (n > remote::kMaxFrame) return false;
  payload->resize(n);
  return ReceiveExact(fd, payload->data(), n);
}

}  // namespace kvcom::detail

namespace kvcom::remote {

void Writer::Uint32(std::uint32_t v) {
  std::uint8_t b[4];
  StoreUint32(b, v);
  bytes_.insert(bytes_.end(), b, b + 4);
}

// Null and empty stay distinct: null is the single byte 0, while an empty string is 1 followed by
// a zero length. The length counts UTF-8 bytes, not UTF-16 units, so "é" is sent with length 2.
void Writer::String(const OLECHAR* b) {
  if (!b) {
    bytes_.push_back(0);
    return;
  }
  const std::string utf8 = kvtext::Utf16ToUtf8(BstrView(b));
  bytes_.push_back(1);
  Uint32(static_cast<std::uint32_t>(utf8.size()));
  bytes_.insert(bytes_.end(), utf8.begin(), utf8.end());
}

void Writer::Guid(const GUID& g) {
  const auto b = detail::GuidBytes(g);
  bytes_.insert(bytes_.end(), b.begin(), b.end());
}

bool Reader::Uint32(std::uint32_t* out) {
  if (end_ - p_ < 4) return false;
  *out = LoadUint32(p_);
  p_ += 4;
  return true;
}

bool Reader::Int32(std::int32_t* out) {
  std::uint32_t v = 0;
  if (!Uint32(&v)) return false;
  *out = static_cast<std::int32_t>(v);
  return true;
}

// True with *out null means that a null string was sent; false means truncated or malformed input,
// or no memory. A non-null result belongs to the caller.
bool Reader::String(BSTR* out) {
  *out = nullptr;
  if (p_ == end_) return false;
  const std::uint8_t marker = *p_++;
  if (marker == 0) return true;
  std::uint32_t n = 0;
  if (marker != 1 || !Uint32(&n) || static_cast<std::size_t>(end_ - p_) < n) return false;
  try {
    const std::u16string text = kvtext::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(p_), n));
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  } catch (const std::bad_alloc&) {
    return false;
  }
  p_ += n;
  return *out != nullptr;
}

bool Reader::Guid(GUID* out) {
  if (end_ - p_ < 16) return false;
  out->Data1 = (std::uint32_t{p_[0]} << 24) | (std::uint32_t{p_[1]} << 16) | (std::uint32_t{p_[2]} << 8) | p_[3];
  out->Data2 = static_cast<std::uint16_t>((p_[4] << 8) | p_[5]);
  out->Data3 = static_cast<std::uint16_t>((p_[6] << 8) | p_[7]);
  std::memcpy(out->Data4, p_ + 8, 8);
  p_ += 16;
  return true;
}

Channel::~Channel() {
  if (fd_ >= 0) ::close(fd_);
}

// The lock spans send and receive, because replies carry no id and are matched to requests by
// order alone; calls from several threads therefore wait for one another.
HRESULT Channel::Call(std::uint32_t slot, const Writer& args, std::vector<std::uint8_t>* outs) noexcept {
  outs->clear();
  try {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return RPC_E_DISCONNECTED;
    Writer frame;
    frame.Uint32(slot);
    std::vector<std::uint8_t> payload = frame.Bytes();
    payload.insert(payload.end(), args.Bytes().begin(), args.Bytes().end());
    std::vector<std::uint8_t> reply;
    std::int32_t hr = 0;
    bool ok = detail::SendFrame(fd_, payload) && detail::ReceiveFrame(fd_, &reply);
    if (ok) {
      Reader head(reply);
      ok = head.Int32(&hr);
    }
    if (!ok) {
      // A broken connection stays broken: its object is gone in the server.
      ::close(fd_);
      // Later calls then stop at the check above, and the destructor does not close the descriptor
      // again.
      fd_ = -1;
      return RPC_E_DISCONNECTED;
    }
    if (SUCCEEDED(hr)) outs->assign(reply.begin() + 4, reply.end());
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

namespace {

std::mutex g_marshalers_mutex;
std::vector<const InterfaceMarshaler*>& Marshalers() {
  static auto* table = new std::vector<const InterfaceMarshaler*>();
  return *table;
}

}  // namespace

// Keeps only the address, so the marshaler must outlive every lookup. The first one registered for
// an iid stays; repeats are ignored.
void RegisterInterfaceMarshaler(const InterfaceMarshaler& marshaler) {
  std::lock_guard lock(g_marshalers_mutex);
  for (const InterfaceMarshaler* m : Marshalers())
    if (m->iid == marshaler.iid) return;
  Marshalers().push_back(&marshaler);
}

const InterfaceMarshaler* FindInterfaceMarshaler(REFIID iid) {
  std::lock_guard lock(g_marshalers_mutex);
  for (const InterfaceMarshaler* m : Marshalers())
    if (m->iid == iid) return m;
  return nullptr;
}

}  // namespace kvcom::remote
