#include "com/registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "file/regular_file.h"
#include "file/write.h"
#include "file/writer_lock.h"
#include "text/numbers.h"
#include "text/utf.h"

namespace kvcom::registry {

namespace {

constexpr std::string_view kHeader = "KVCOM REGISTRY 1";
// Deeper paths are refused: no registration comes near it, and keys are saved and freed
// recursively.
constexpr std::size_t kMaxDepth = 512;

// Bumped by every change this process writes: a file status alone could miss a quick second
// change of the same size within one tick of the file system's clock.
std::atomic<std::uint64_t> g_generation{0};

// A key name goes into the file as a line of its own: line breaks and NULs have no place in it.
bool IsKeyName(std::string_view name) { return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

struct RootName {
  std::string_view canonical, alias;
};
constexpr RootName kRoots[] = {{"HKEY_CLASSES_ROOT", "HKCR"},
                               {"HKEY_CURRENT_USER", "HKCU"},
                               {"HKEY_LOCAL_MACHINE", "HKLM"},
                               {"HKEY_USERS", "HKU"}};

std::optional<std::string_view> CanonicalRoot(std::string_view name) {
  for (const auto& r : kRoots)
    if (kvtext::EqualsIgnoreAsciiCase(name, r.canonical) || kvtext::EqualsIgnoreAsciiCase(name, r.alias))
      return r.canonical;
  return std::nullopt;
}

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const auto pos = path.find('\\');
    const std::string_view part = path.substr(0, pos);
    if (!part.empty()) parts.push_back(part);
    if (pos == std::string_view::npos) break;
    path.remove_prefix(pos + 1);
  }
  return parts;
}

void Quote(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
}

// Reads a quoted string at the start of `s`, advancing past it.
std::optional<std::string> Unquote(std::string_view& s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\') {
      if (++i >= s.size()) return std::nullopt;
      switch (s[i]) {
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        default: return std::nullopt;
      }
    } else {
      out.push_back(c);
    }
  }
  return std::nullopt;
}

void SerializeKey(const Key& key, const std::string& path, std::string& out) {
  if (!path.empty()) {
    out += "\n[";
    out += path;
    out += "]\n";
    for (const auto& [name, value] : key.Values()) {
      if (name.empty())
        out.push_back('@');
      else
        Quote(out, name);
      out.push_back('=');
      if (const auto* s = std::get_if<std::string>(&value)) {
        Quote(out, *s);
      } else {
        out += "dword:";
        out += kvtext::FormatInt(std::get<std::uint32_t>(value));
      }
      out.push_back('\n');
    }
  }
  for (const auto& [name, child] : key.Children()) SerializeKey(*child, path.empty() ? name : path + "\\" + name, out);
}

void MakeParentFolders(const std::string& path) {
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
    ::mkdir(path.substr(0, pos).c_str(), 0700);
}

// The store's text: "" for a missing store, which is an empty registry; false when a file is
// there that cannot be read (a folder or a FIFO included).
bool ReadText(const std::string& path, std::string& text) {
  text.clear();
  const int error = kvfile::ReadRegular(path, text);
  return error == 0 || error == ENOENT;
}

HRESULT ReadFile(const std::string& path, Tree& out) {
  std::string text;
  if (!ReadText(path, text)) return REGDB_E_READREGDB;
  return out.Parse(text) ? S_OK : REGDB_E_READREGDB;
}

// The temporary files that earlier builds saved through: the store's name, ".tmp." and the
// writer's process id.
bool IsOlderTemporary(std::string_view entry, std::string_view store_name) {
  constexpr std::string_view kInfix = ".tmp.";
  if (entry.size() <= store_name.size() + kInfix.size() || entry.substr(0, store_name.size()) != store_name)
    return false;
  entry.remove_prefix(store_name.size());
  return entry.substr(0, kInfix.size()) == kInfix &&
         entry.find_first_not_of("0123456789", kInfix.size()) == std::string_view::npos;
}

// What a tree holds, for telling whether an edit changed anything. A root exists whether the
// store names it or not, so one that an edit made and left empty is no change.
std::string Content(const Tree& tree) {
  std::string out;
  for (const auto& [name, root] : tree.Root().Children())
    if (!root->Empty()) SerializeKey(*root, name, out);
  return out;
}

}  // namespace

Key* Key::Find(std::string_view name) {
  for (auto& [n, child] : children_)
    if (kvtext::EqualsIgnoreAsciiCase(n, name)) return child.get();
  return nullptr;
}

const Key* Key::Find(std::string_view name) const { return const_cast<Key*>(this)->Find(name); }

Key& Key::FindOrCreate(std::string_view name) {
  if (Key* k = Find(name)) return *k;
  children_.emplace_back(std::string(name), std::make_unique<Key>());
  return *children_.back().second;
}

bool Key::Remove(std::string_view name) {
  for (auto it = children_.begin(); it != children_.end(); ++it)
    if (kvtext::EqualsIgnoreAsciiCase(it->first, name)) {
      children_.erase(it);
      return true;
    }
  return false;
}

const Value* Key::GetValue(std::string_view name) const {
  for (const auto& [n, v] : values_)
    if (kvtext::EqualsIgnoreAsciiCase(n, name)) return &v;
  return nullptr;
}

void Key::SetValue(std::string_view name, Value value) {
  for (auto& [n, v] : values_)
    if (kvtext::EqualsIgnoreAsciiCase(n, name)) {
      v = std::move(value);
      return;
    }
  values_.emplace_back(std::string(name), std::move(value));
}

bool Key::RemoveValue(std::string_view name) {
  for (auto it = values_.begin(); it != values_.end(); ++it)
    if (kvtext::EqualsIgnoreAsciiCase(it->first, name)) {
      values_.erase(it);
      return true;
    }
  return false;
}

Key* Tree::Find(std::string_view path) {
  const auto parts = SplitPath(path);
  if (parts.empty()) return nullptr;
  const auto root = CanonicalRoot(parts[0]);
  if (!root) return nullptr;
  Key* k = root_.Find(*root);
  for (std::size_t i = 1; k && i < parts.size(); ++i) k = k->Find(parts[i]);
  return k;
}

const Key* Tree::Find(std::string_view path) const { return const_cast<Tree*>(this)->Find(path); }

Key* Tree::FindOrCreate(std::string_view path) {
  const auto parts = SplitPath(path);
  if (parts.empty() || parts.size() > kMaxDepth) return nullptr;
  for (std::string_view part : parts)
    if (!IsKeyName(part)) return nullptr;
  const auto root = CanonicalRoot(parts[0]);
  if (!root) return nullptr;
  Key* k = &root_.FindOrCreate(*root);
  for (std::size_t i = 1; i < parts.size(); ++i) k = &k->FindOrCreate(parts[i]);
  return k;
}

bool Tree::RemoveTree(std::string_view path) {
  const auto parts = SplitPath(path);
  if (parts.size() < 2) return false;  // roots stay
  const std::size_t cut = path.rfind('\\', path.find_last_not_of('\\'));
  Key* parent = Find(path.substr(0, cut));
  return parent && parent->Remove(parts.back());
}

std::string Tree::Serialize() const {
  std::string out(kHeader);
  out.push_back('\n');
  SerializeKey(root_, "", out);
  return out;
}

bool Tree::Parse(std::string_view text) {
  root_ = Key();
  Key* current = nullptr;
  bool first = true;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return false;
      current = FindOrCreate(line.substr(1, line.size() - 2));
      if (!current) return false;
      continue;
    }
    if (!current) return false;
    std::string name;
    if (line.front() == '@') {
      line.remove_prefix(1);
    } else {
      auto n = Unquote(line);
      if (!n) return false;
      name = std::move(*n);
    }
    if (line.empty() || line.front() != '=') return false;
    line.remove_prefix(1);
    if (line.substr(0, 6) == "dword:") {
      const auto v = kvtext::ParseInt(line.substr(6));
      if (!v || *v < 0 || *v > 0xFFFFFFFFll) return false;
      current->SetValue(name, static_cast<std::uint32_t>(*v));
    } else {
      auto v = Unquote(line);
      if (!v || !line.empty()) return false;
      current->SetValue(name, std::move(*v));
    }
  }
  return !first || text.empty();
}

std::string StorePath() {
  if (const char* p = std::getenv("KVCOM_REGISTRY"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/kvcom/registry";
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config/kvcom/registry";
  // A clean environment: the account's own home folder, never a folder other users share
  // (whoever writes the registry decides which modules are loaded).
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir)
    return std::string(found->pw_dir) + "/.config/kvcom/registry";
  return {};
}

HRESULT Read(Tree& out) {
  try {
    const std::string path = StorePath();
    if (path.empty()) return REGDB_E_READREGDB;
    // No lock: the store is only ever replaced by a rename, so a reader sees a whole file, and
    // no writer (nor anyone else) can hold a reader up.
    out = Tree();
    return ReadFile(path, out);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT Update(const std::function<HRESULT(Tree&)>& edit) {
  try {
    const std::string path = StorePath();
    if (path.empty()) return REGDB_E_WRITEREGDB;
    Tree edited;
    HRESULT hr = S_OK;
    // Makes the edit on the store's `text`: false when there is nothing to write, because the
    // text cannot be read, the edit failed or it changed nothing (`hr` says which).
    const auto edit_on = [&](const std::string& text) {
      edited = Tree();
      if (!edited.Parse(text)) {
        hr = REGDB_E_READREGDB;
        return false;
      }
      const std::string before = Content(edited);
      hr = edit(edited);
      return SUCCEEDED(hr) && Content(edited) != before;
    };
    // The edit is tried on the store as it is first: one that changes nothing (removing what
    // was never there) makes no folder, no lock file and no store.
    std::optional<std::string> tried;  // the text `edited` was made from
    if (std::string text; ReadText(path, text)) {
      if (!edit_on(text)) return hr;
      tried = std::move(text);
    }
    MakeParentFolders(path);
    const kvfile::WriterLock lock(path, kvfile::LockOptions{kvfile::kLockWait, IsOlderTemporary});
    if (!lock.Held()) return REGDB_E_WRITEREGDB;
    std::string text;
    if (!ReadText(path, text)) return REGDB_E_READREGDB;
    // Another writer may have changed the store before the lock was had: the edit is made
    // again on what it wrote, and nothing is written when that writer made the change first.
    if ((!tried || text != *tried) && !edit_on(text)) return hr;
    const kvfile::WriteResult written = kvfile::ReplaceFile(path, edited.Serialize(), kvfile::FileMode::Fixed(0600));
    g_generation.fetch_add(1);
    return written.Ok() ? hr : REGDB_E_WRITEREGDB;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

namespace {

std::optional<std::string> StringIn(const Tree& tree, std::string_view key_path, std::string_view name) {
  const Key* k = tree.Find(key_path);
  if (!k) return std::nullopt;
  const Value* v = k->GetValue(name);
  if (!v) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(v)) return *s;
  return kvtext::FormatInt(std::get<std::uint32_t>(*v));
}

}  // namespace

std::optional<std::string> GetString(std::string_view key_path, std::string_view name) {
  Tree tree;
  if (FAILED(Read(tree))) return std::nullopt;
  return StringIn(tree, key_path, name);
}

HRESULT SetString(std::string_view key_path, std::string_view name, std::string_view value) {
  return Update([&](Tree& t) -> HRESULT {
    Key* k = t.FindOrCreate(key_path);
    if (!k) return E_INVALIDARG;
    k->SetValue(name, std::string(value));
    return S_OK;
  });
}

HRESULT DeleteTree(std::string_view key_path) {
  return Update([&](Tree& t) -> HRESULT { return t.RemoveTree(key_path) ? S_OK : S_FALSE; });
}

bool KeyExists(std::string_view key_path) {
  Tree tree;
  return SUCCEEDED(Read(tree)) && tree.Find(key_path) != nullptr;
}

CachedString::CachedString(std::string key_path, std::string name)
    : key_path_(std::move(key_path)), name_(std::move(name)) {}

std::optional<CachedString::Stamp> CachedString::CurrentStamp() {
  Stamp stamp;
  // Taken before the status: a change that lands in between makes the next call read again.
  stamp.generation = g_generation.load();
  stamp.path = StorePath();
  if (stamp.path.empty()) return std::nullopt;
  struct stat st {};
  if (::stat(stamp.path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::nullopt;  // not known: read every time
    return stamp;
  }
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_s = st.st_mtim.tv_sec;
  stamp.modified_ns = st.st_mtim.tv_nsec;
  stamp.changed_s = st.st_ctim.tv_sec;
  stamp.changed_ns = st.st_ctim.tv_nsec;
  return stamp;
}

std::optional<std::string> CachedString::Get() {
  std::optional<Stamp> stamp = CurrentStamp();
  std::lock_guard lock(mutex_);
  if (stamp && stamp_ && *stamp == *stamp_) return value_;
  Tree tree;
  const HRESULT hr = Read(tree);
  std::optional<std::string> value = SUCCEEDED(hr) ? StringIn(tree, key_path_, name_) : std::nullopt;
  // Running out of memory says nothing about the store: nothing is kept then.
  if (hr == E_OUTOFMEMORY) stamp.reset();
  stamp_ = std::move(stamp);
  value_ = value;
  return value;
}

}  // namespace kvcom::registry
