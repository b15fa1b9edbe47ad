/*
 * Turns class identifiers, ProgIDs and type library identifiers into live objects by way of the
 * registry. CoCreateInstance gets a class factory from CoGetClassObject, which reads the server
 * path under the class key, loads that module and calls its DllGetClassObject, or passes a local
 * server's program on. The calling thread must have initialised first, as the count is kept per
 * thread. The type library functions write and remove the keys that LoadRegTypeLib reads back, so
 * key names and the version format must stay in step between them. In-process modules come from
 * one locked cache.
 */
#include "com/activation.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "com/registry.h"
#include "text/numbers.h"
#include "text/utf.h"
#include "unix_stream.h"

namespace {

// The model means something only while inits is above zero; the first initialisation after that
// overwrites it.
struct ThreadState {
  int inits = 0;
  DWORD model = 0;
};
thread_local ThreadState t_com;

// Modules loaded for activation stay loaded for the life of the process.
std::mutex g_modules_mutex;

// Returns the cached handle for exactly this path string, or loads the module and remembers it. A
// failed load is not stored, so the next call tries again. The map is allocated once and not
// destroyed, which keeps it usable while static objects are torn down at exit.
void* LoadModule(const std::string& path) {
  std::lock_guard lock(g_modules_mutex);
  static auto* modules = new std::map<std::string, void*>();
  if (auto it = modules->find(path); it != modules->end()) return it->second;
  // RTLD_NOW makes an unresolved symbol fail here rather than at some later call. RTLD_LOCAL keeps
  // the equally named exports of different servers apart; they are reached through the handle.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) (*modules)[path] = handle;
  return handle;
}

std::string ClsidKey(REFCLSID clsid) { return "HKEY_CLASSES_ROOT\\CLSID\\" + kvcom::GuidToString(clsid); }

std::string VersionKey(WORD major, WORD minor) {
  // Type-library versions are written in hexadecimal.
  static const char kHex[] = "0123456789abcdef";
  auto hex = [](WORD v) {
    std::string s;
    // Digits come out lowest first and are put in front. The loop runs at least once so that 0
    // gives "0"; 26 gives "a", then "1a", and version 1.10 becomes "1.a".
    do {
      s.insert(s.begin(), kHex[v & 0xF]);
      v = static_cast<WORD>(v >> 4);
    } while (v);
    return s;
  };
  return hex(major) + "." + hex(minor);
}

}  // namespace

// The first call on a thread fixes its model. A repeat with the same model is counted and returns
// S_FALSE, so it needs its own CoUninitialize; a repeat with another model fails and is not
// counted.
HRESULT CoInitializeEx(void*, DWORD model) {
  if (t_com.inits > 0) {
    if (t_com.model != model) return RPC_E_CHANGED_MODE;
    ++t_com.inits;
    return S_FALSE;
  }
  t_com.inits = 1;
  t_com.model = model;
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_com.inits > 0) --t_com.inits;
}

// The in-process server is tried first. Once a path is registered for it, its failure is the
// result and the local server is not tried; only a missing or empty path leads on to
// LocalServer32.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, void*, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_com.inits == 0) return CO_E_NOTINITIALIZED;
  try {
    if (clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
      const auto path = kvcom::registry::GetString(ClsidKey(clsid) + "\\InprocServer32");
      if (path && !path->empty()) {
        void* module = LoadModule(*path);
        if (!module) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
        if (!get) return CO_E_ERRORINDLL;
        return get(clsid, riid, ppv);
      }
    }
    if (clsctx & CLSCTX_LOCAL_SERVER) {
      const auto program = kvcom::registry::GetString(ClsidKey(clsid) + "\\LocalServer32");
      if (program && !program->empty()) return kvcom::detail::GetLocalClassObject(clsid, *program, riid, ppv);
    }
    return REGDB_E_CLASSNOTREG;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsctx, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated object must first be asked for IUnknown, because the outer object needs the
  // inner one's own IUnknown to control its lifetime.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  kvcom::ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr)) return hr;
  return factory->CreateInstance(outer, riid, ppv);
}

HRESULT OleRun(IUnknown* object) { return object ? S_OK : E_INVALIDARG; }

// A request for zero bytes still allocates one, so null always means that memory ran out.
void* CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* p) { std::free(p); }

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (!progid || !clsid) return E_POINTER;
  try {
    const std::string name = kvtext::Utf16ToUtf8(progid);
    // A backslash would make the name a path into deeper keys: "A\B" would read the CLSID key
    // below A\B instead of that of a ProgID.
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    const auto text = kvcom::registry::GetString("HKEY_CLASSES_ROOT\\" + name + "\\CLSID");
    if (!text) return CO_E_CLASSSTRING;
    const auto g = kvcom::GuidFromString(*text);
    if (!g) return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// The string is allocated with CoTaskMemAlloc, and the caller frees it with CoTaskMemFree. On
// failure the out pointer stays null.
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid) {
  if (!progid) return E_POINTER;
  *progid = nullptr;
  try {
    const auto text = kvcom::registry::GetString(ClsidKey(clsid) + "\\ProgID");
    if (!text || text->empty()) return REGDB_E_CLASSNOTREG;
    const std::u16string wide = kvtext::Utf8ToUtf16(*text);
    // Room for the terminating null is included, and the copy below takes it along: a five-unit
    // name needs 12 bytes.
    auto* out = static_cast<OLECHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
    if (!out) return E_OUTOFMEMORY;
    std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
    *progid = out;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

namespace kvcom {

// Separate error codes tell a module that cannot be loaded from one that lacks the symbol. The
// callback casts the raw address to the right function type; ctx is passed through unchanged.
HRESULT CallModuleExport(const std::string& path, const char* symbol, HRESULT (*call)(void* fn, void* ctx), void* ctx) {
  void* module = LoadModule(path);
  if (!module) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  void* fn = ::dlsym(module, symbol);
  if (!fn) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  return call(fn, ctx);
}

HRESULT RegisterServerModule(const std::string& path, bool do_register) {
  return CallModuleExport(path, do_register ? "DllRegisterServer" : "DllUnregisterServer",
                          [](void* fn, void*) { return reinterpret_cast<DllRegisterServerFn>(fn)(); }, nullptr);
}

HRESULT RegisterTypeLibrary(const TypeLibDesc& lib, const std::string& module_path) {
  const std::string libid = GuidToString(lib.libid);
  const std::string version = VersionKey(lib.major, lib.minor);
  const std::string folder = module_path.substr(0, module_path.rfind('/'));
  // The library and its interfaces are written in a single update, so both are described by one
  // change to the registry tree.
  return registry::Update([&](registry::Tree& t) -> HRESULT {
    registry::Key* v = t.FindOrCreate("HKCR\\TypeLib\\" + libid + "\\" + version);
    if (!v) return E_UNEXPECTED;
    v->SetValue("", std::string(lib.help ? lib.help : ""));
    // LoadRegTypeLib looks for the module path under exactly these two sub-keys.
    v->FindOrCreate("0").FindOrCreate("linux").SetValue("", module_path);
    v->FindOrCreate("FLAGS").SetValue("", std::string("0"));
    v->FindOrCreate("HELPDIR").SetValue("", folder);
    for (std::size_t i = 0; i < lib.interface_count; ++i) {
      const DispInterface& itf = *lib.interfaces[i];
      registry::Key* k = t.FindOrCreate("HKCR\\Interface\\" + GuidToString(itf.iid));
      k->SetValue("", std::string(itf.name));
      // The automation marshaler stands behind every dual interface.
      k->FindOrCreate("ProxyStubClsid32").SetValue("", std::string("{00020424-0000-0000-C000-000000000046}"));
      registry::Key& tl = k->FindOrCreate("TypeLib");
      tl.SetValue("", libid);
      tl.SetValue("Version", kvtext::FormatInt(lib.major) + "." + kvtext::FormatInt(lib.minor));
    }
    return S_OK;
  });
}

HRESULT UnregisterTypeLibrary(const TypeLibDesc& lib) {
  const std::string libid = GuidToString(lib.libid);
  return registry::Update([&](registry::Tree& t) -> HRESULT {
    t.RemoveTree("HKCR\\TypeLib\\" + libid + "\\" + VersionKey(lib.major, lib.minor));
    // Other versions of the library may still be registered, so the identifier's key goes only
    // when removing this version has left it empty.
    if (registry::Key* k = t.Find("HKCR\\TypeLib\\" + libid); k && k->Empty()) t.RemoveTree("HKCR\\TypeLib\\" + libid);
    for (std::size_t i = 0; i < lib.interface_count; ++i)
      t.RemoveTree("HKCR\\Interface\\" + GuidToString(lib.interfaces[i]->iid));
    return S_OK;
  });
}

HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, const TypeLibDesc** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    // The keys found below point into this local tree, so it must outlive their use.
    registry::Tree tree;
    if (FAILED(registry::Read(tree))) return TYPE_E_LIBNOTREGISTERED;
    const registry::Key* lib = tree.Find("HKCR\\TypeLib\\" + GuidToString(libid));
    if (!lib) return TYPE_E_LIBNOTREGISTERED;
    // The highest registered minor version of the same major that is at least `minor`.
    const registry::Key* best = nullptr;
    long best_minor = -1;
    for (const auto& [name, key] : lib->Children()) {
      const auto dot = name.find('.');
      if (dot == std::string::npos) continue;
      // Base 16 mirrors VersionKey. For a request of 1.2 with 1.1, 1.3, 1.a and 2.5 registered,
      // 1.1 is too low, 2.5 has the wrong major, and 1.a (minor 10) beats 1.3.
      const long maj = std::strtol(name.substr(0, dot).c_str(), nullptr, 16);
      const long min = std::strtol(name.substr(dot + 1).c_str(), nullptr, 16);
      if (maj == major && min >= minor && min > best_minor) {
        best = key.get();
        best_minor = min;
      }
    }
    if (!best) return TYPE_E_LIBNOTREGISTERED;
    const registry::Key* path_key = best->Find("0");
    path_key = path_key ? path_key->Find("linux") : nullptr;
    const registry::Value* path = path_key ? path_key->GetValue("") : nullptr;
    // A value of another type than text counts as not registered.
    const auto* p = path ? std::get_if<std::string>(path) : nullptr;
    if (!p) return TYPE_E_LIBNOTREGISTERED;
    void* module = LoadModule(*p);
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    auto fn = reinterpret_cast<KvTypeLibraryFn>(::dlsym(module, "KvTypeLibrary"));
    if (!fn) return TYPE_E_CANTLOADLIBRARY;
    *out = fn();
    return *out ? S_OK : TYPE_E_CANTLOADLIBRARY;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace kvcom
