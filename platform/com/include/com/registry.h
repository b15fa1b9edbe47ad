// The registry: a hierarchical store of keys and values in one file.
//
// The file's path comes from the environment variable KVCOM_REGISTRY; without it the store
// is $XDG_CONFIG_HOME/kvcom/registry (or ~/.config/kvcom/registry). Key paths begin with a
// root (HKEY_CLASSES_ROOT or HKCR, HKEY_CURRENT_USER or HKCU, HKEY_LOCAL_MACHINE or HKLM)
// and use backslashes; names match without regard to ASCII letter case. Every change reads,
// edits and atomically replaces the file (mode 0600) under the writers' lock "<store>.lock",
// so processes sharing one store never see half a change and lose none. Readers take no lock:
// the file is only ever replaced whole.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "com/base.h"

namespace kvcom::registry {

/// A value is a string or a 32-bit number.
using Value = std::variant<std::string, std::uint32_t>;

/// One key: its values (the default value has the empty name) and its sub-keys.
class KVCOM_API Key {
 public:
  Key* Find(std::string_view name);
  const Key* Find(std::string_view name) const;
  Key& FindOrCreate(std::string_view name);
  bool Remove(std::string_view name);
  const Value* GetValue(std::string_view name) const;
  void SetValue(std::string_view name, Value value);
  bool RemoveValue(std::string_view name);
  bool Empty() const { return values_.empty() && children_.empty(); }
  /// (name as first written, value) in the order they were added.
  const std::vector<std::pair<std::string, Value>>& Values() const { return values_; }
  const std::vector<std::pair<std::string, std::unique_ptr<Key>>>& Children() const { return children_; }

 private:
  std::vector<std::pair<std::string, Value>> values_;
  std::vector<std::pair<std::string, std::unique_ptr<Key>>> children_;
};

/// The whole store: one Key per root.
class KVCOM_API Tree {
 public:
  /// The key at `path` ("HKCR\\CLSID\\{...}"), or null. An unknown root gives null.
  Key* Find(std::string_view path);
  const Key* Find(std::string_view path) const;
  /// Makes every missing key on the way; null for an unknown root.
  Key* FindOrCreate(std::string_view path);
  /// Removes the key with everything below it; false when it was not there.
  bool RemoveTree(std::string_view path);
  Key& Root() { return root_; }
  const Key& Root() const { return root_; }

  std::string Serialize() const;
  /// False on text that is not a registry file.
  bool Parse(std::string_view text);

 private:
  Key root_;  // children are the roots by their canonical names
};

/// Where the store lives.
KVCOM_API std::string StorePath();

/// A snapshot of the store (empty when the file does not exist yet). REGDB_E_READREGDB when
/// the file cannot be read or is damaged.
KVCOM_API HRESULT Read(Tree& out);
/// Reads, lets `edit` change the tree, and writes it back atomically, all under the lock.
/// `edit` returns an HRESULT; on failure nothing is written. An edit that changes nothing
/// writes nothing and makes no folder or lock file. `edit` is first tried on the store read
/// without the lock, and made again when another writer changed the store before the lock was
/// had: it must do nothing but change the tree. REGDB_E_WRITEREGDB when the lock cannot be had
/// (someone held it past kvfile::kLockWait) or the file cannot be replaced.
KVCOM_API HRESULT Update(const std::function<HRESULT(Tree&)>& edit);

/// Convenience readers and writers of single values.
KVCOM_API std::optional<std::string> GetString(std::string_view key_path, std::string_view name = "");
KVCOM_API HRESULT SetString(std::string_view key_path, std::string_view name, std::string_view value);
KVCOM_API HRESULT DeleteTree(std::string_view key_path);
KVCOM_API bool KeyExists(std::string_view key_path);

/// One string value (as GetString reads it), read from the store again only when the store may
/// have changed since: after a change made by this process, or when the file at the store's
/// path is another file or was modified. A call costs a file status instead of reading and
/// parsing the whole store. Safe to share between threads.
class KVCOM_API CachedString {
 public:
  CachedString(std::string key_path, std::string name);
  std::optional<std::string> Get();

 private:
  /// What tells one state of the store from another.
  struct Stamp {
    std::string path;
    std::uint64_t generation = 0;  // changes made by this process
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_s = 0, modified_ns = 0, changed_s = 0, changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  static std::optional<Stamp> CurrentStamp();

  const std::string key_path_, name_;
  std::mutex mutex_;
  std::optional<Stamp> stamp_;  // of the state value_ was read from
  std::optional<std::string> value_;
};

}  // namespace kvcom::registry
