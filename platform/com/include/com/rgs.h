// Registry scripts: the data from which servers register and unregister themselves.
//
//   HKCR
//   {
//     KVFC1.KVSessionManager.1 = s 'KVSessionManager Class'
//     {
//       CLSID = s '{...}'
//     }
//     NoRemove CLSID
//     {
//       ForceRemove {...} = s 'KVSessionManager Class'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
//
// A key line is an optional flag (NoRemove, ForceRemove, Delete), a name (bare or in single
// quotes) and an optional default value "= s 'text'" or "= d 'number'"; "val Name = ..."
// sets a named value; braces hold the sub-keys. %NAME% is replaced from the variables ("%%"
// is one percent sign); in quoted text '' is one quote.
//
// Registration creates every key and value (a ForceRemove key is removed first, so it holds
// only what the script says). Unregistration removes what the script names: a ForceRemove
// key with everything below it; a plain key once it holds nothing else; a NoRemove key
// never, though its sub-keys are processed; Delete keys are removed on registration.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "com/base.h"

namespace kvcom {

using ScriptVariables = std::map<std::string, std::string, std::less<>>;

/// Applies `script` to the registry (one atomic update). E_INVALIDARG for a malformed script
/// or an unknown variable, with the reason in `error` when given.
KVCOM_API HRESULT RunRegistryScript(std::string_view script, const ScriptVariables& variables, bool do_register,
                          std::string* error = nullptr);

}  // namespace kvcom
