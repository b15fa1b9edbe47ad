/*
 * Applies a registry script, or undoes one. The text is first parsed completely into a tree of
 * KeySpec nodes, with %variables% replaced on the way; only then does RunRegistryScript open a
 * registry update and walk the tree under each root key, with Register or Unregister. A syntax
 * error therefore leaves the registry untouched. Parser is a recursive descent over one cursor,
 * pos_, and its helpers report failure by returning false with the message in error_.
 */
#include "com/rgs.h"

#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include "com/registry.h"
#include "text/numbers.h"
#include "text/utf.h"

namespace kvcom {

namespace {

// What a key's prefix word asks for. None: unregistering takes away the listed values, and the key
// if it is then empty. NoRemove: the key and its values stay. ForceRemove: the whole subtree goes,
// on unregistering and before registering anew. Delete: registering removes the key.
enum class Flag { None, NoRemove, ForceRemove, Delete };

struct ValueSpec {
  std::string name;  // "" = the default value
  registry::Value value;
};

struct KeySpec {
  Flag flag = Flag::None;
  std::string name;
  std::vector<ValueSpec> values;
  std::vector<KeySpec> children;
};

// Holds a view of the script and a reference to the variables, so both must outlive it.
class Parser {
 public:
  Parser(std::string_view text, const ScriptVariables& vars) : text_(text), vars_(vars) {}

  // Top level: root names, each with a braced body.
  bool ParseScript(std::vector<KeySpec>& roots) {
    while (true) {
      std::string tok;
      // Next also returns false at the plain end of the text; only an empty error_ tells that
      // apart from a failure.
      if (!Next(tok)) return error_.empty();
      KeySpec root;
      root.flag = Flag::NoRemove;  // roots are never removed
      root.name = tok;
      std::string brace;
      if (!Next(brace) || brace != "{") return Fail("'{' expected after " + tok);
      if (!ParseBody(root, 1)) return false;
      roots.push_back(std::move(root));
    }
  }

  const std::string& Error() const { return error_; }

 private:
  bool Fail(std::string message) {
    // The first message wins: after an unknown variable, ParseBody's own "'}' expected" would hide
    // the cause.
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  void SkipBlanks() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }

  // A token: '{', '}', '=', a quoted string (quotes removed, '' as one quote) or a bare word.
  // Variables are replaced in both. False at the end of the text or on an error.
  bool Next(std::string& tok, bool* quoted = nullptr) {
    SkipBlanks();
    tok.clear();
    if (quoted) *quoted = false;
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{' || c == '}' || c == '=') {
      tok = std::string(1, c);
      ++pos_;
      return true;
    }
    std::string raw;
    if (c == '\'') {
      if (quoted) *quoted = true;
      ++pos_;
      while (true) {
        if (pos_ >= text_.size()) return Fail("unterminated quoted text");
        if (text_[pos_] == '\'') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '\'') {
            raw.push_back('\'');
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        raw.push_back(text_[pos_++]);
      }
    } else {
      while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) && text_[pos_] != '{' &&
             text_[pos_] != '}' && text_[pos_] != '=')
        raw.push_back(text_[pos_++]);
    }
    // Replaced only after the token's end is known, so blanks, quotes or braces inside a
    // variable's value cannot split it.
    return Substitute(raw, tok);
  }

  // %% stands for one percent sign, and inserted text is not scanned again. With X = 1, "a%%b%X%"
  // becomes "a%b1".
  bool Substitute(const std::string& raw, std::string& out) {
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '%') {
        out.push_back(raw[i]);
        continue;
      }
      const auto end = raw.find('%', i + 1);
      if (end == std::string::npos) return Fail("unterminated variable in " + raw);
      const std::string name = raw.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out.push_back('%');
      } else {
        const auto it = vars_.find(name);
        if (it == vars_.end()) return Fail("unknown variable %" + name + "%");
        out += it->second;
      }
      i = end;
    }
    return true;
  }

  bool ParseValue(registry::Value& out) {
    std::string type, value;
    if (!Next(type)) return Fail("value type expected");
    bool quoted = false;
    if (!Next(value, &quoted) || !quoted) return Fail("quoted value expected");
    if (type == "s" || type == "S") {
      out = value;
      return true;
    }
    if (type == "d" || type == "D") {
      const auto n = kvtext::ParseInt(value);
      // The range is that of an unsigned 32-bit number: 4294967295 passes, 4294967296 and -1 do
      // not.
      if (!n || *n < 0 || *n > 0xFFFFFFFFll) return Fail("bad number '" + value + "'");
      out = static_cast<std::uint32_t>(*n);
      return true;
    }
    return Fail("unsupported value type " + type);
  }

  // Entries up to the closing brace.
  // Scripts register a handful of levels; the bound keeps the parse's recursion small.
  static constexpr int kMaxDepth = 64;

  // Called with the opening brace already read, and returns true once the matching closing one is.
  // Bodies of roots have depth 1, so 64 nested levels are accepted and a 65th fails.
  bool ParseBody(KeySpec& key, int depth) {
    if (depth > kMaxDepth) return Fail("keys nested too deeply");
    while (true) {
      std::string tok;
      bool quoted = false;
      if (!Next(tok, &quoted)) return Fail("'}' expected");
      if (!quoted && tok == "}") return true;
      // Quoted, 'val' is not the keyword but a key name; the same holds for the flag words below.
      if (!quoted && kvtext::EqualsIgnoreAsciiCase(tok, "val")) {
        ValueSpec v;
        std::string eq;
        if (!Next(v.name) || !Next(eq) || eq != "=") return Fail("val: name and '=' expected");
        if (!ParseValue(v.value)) return false;
        key.values.push_back(std::move(v));
        continue;
      }
      KeySpec child;
      if (!quoted) {
        if (kvtext::EqualsIgnoreAsciiCase(tok, "NoRemove")) child.flag = Flag::NoRemove;
        if (kvtext::EqualsIgnoreAsciiCase(tok, "ForceRemove")) child.flag = Flag::ForceRemove;
        if (kvtext::EqualsIgnoreAsciiCase(tok, "Delete")) child.flag = Flag::Delete;
        if (child.flag != Flag::None && !Next(tok)) return Fail("key name expected");
      }
      if (tok.empty() || tok == "{" || tok == "}" || tok == "=") return Fail("key name expected");
      if (tok.find('\\') != std::string::npos) return Fail("key name with a backslash: " + tok);
      // The explicit length keeps the zero character in the set; a plain literal would end before
      // it.
      if (tok.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return Fail("key name with a line break");
      child.name = tok;
      // Optional "= type 'value'", then optional body.
      const std::size_t save = pos_;
      std::string next;
      // One token of lookahead: anything but '=' is given back by resetting pos_, so the test for
      // a body, or the next entry, reads it again.
      if (Next(next) && next == "=") {
        ValueSpec v;
        if (!ParseValue(v.value)) return false;
        child.values.push_back(std::move(v));
      } else {
        if (!error_.empty()) return false;
        pos_ = save;
      }
      const std::size_t save2 = pos_;
      if (Next(next) && next == "{") {
        if (!ParseBody(child, depth + 1)) return false;
      } else {
        if (!error_.empty()) return false;
        pos_ = save2;
      }
      key.children.push_back(std::move(child));
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  const ScriptVariables& vars_;
  std::string error_;
};

// ForceRemove clears the old subtree before the key is made again, so values from an earlier
// registration do not linger.
void Register(registry::Key& parent, const KeySpec& spec) {
  if (spec.flag == Flag::Delete) {
    parent.Remove(spec.name);
    return;
  }
  if (spec.flag == Flag::ForceRemove) parent.Remove(spec.name);
  registry::Key& key = parent.FindOrCreate(spec.name);
  for (const auto& v : spec.values) key.SetValue(v.name, v.value);
  for (const auto& c : spec.children) Register(key, c);
}

// Children go first, since removing them may be what leaves the key empty. A subkey or value the
// script does not list keeps its parent alive, except under ForceRemove, which does not look
// inside.
void Unregister(registry::Key& parent, const KeySpec& spec) {
  registry::Key* key = parent.Find(spec.name);
  if (!key) return;
  if (spec.flag == Flag::ForceRemove) {
    parent.Remove(spec.name);
    return;
  }
  for (const auto& c : spec.children) Unregister(*key, c);
  if (spec.flag == Flag::NoRemove) return;
  for (const auto& v : spec.values) key->RemoveValue(v.name);
  if (key->Empty()) parent.Remove(spec.name);
}

}  // namespace

HRESULT RunRegistryScript(std::string_view script, const ScriptVariables& variables, bool do_register,
                          std::string* error) {
  try {
    std::vector<KeySpec> roots;
    Parser parser(script, variables);
    if (!parser.ParseScript(roots)) {
      if (error) *error = parser.Error();
      return E_INVALIDARG;
    }
    return registry::Update([&](registry::Tree& tree) -> HRESULT {
      for (const auto& root : roots) {
        registry::Key* key = tree.FindOrCreate(root.name);
        if (!key) {
          if (error) *error = "unknown root " + root.name;
          return E_INVALIDARG;
        }
        for (const auto& c : root.children) {
          if (do_register)
            Register(*key, c);
          else
            Unregister(*key, c);
        }
      }
      return S_OK;
    });
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kvcom
