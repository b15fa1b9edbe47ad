// The request-processor stand-in's own contract: its failure codes and the variable that
// names its settings file. Callers of the processor never need this; the stand-in and its
// tests do.
//
// Every failure of the stand-in comes with error information (ISupportErrorInfo answers S_OK
// for both interfaces), unless its settings ask for a failure without it.
#pragma once

#include "kvxmlrp/request_processor.h"

// Failure codes of the stand-in (interface facility, apart from the ranges of the system's
// own deliverables). Each comes with error information that says what went wrong.
inline constexpr HRESULT KVXMLRP_E_NOT_CONNECTED = HResultFromBits(0x80041001);   // no OpenConnection
inline constexpr HRESULT KVXMLRP_E_UNKNOWN_TICKET = HResultFromBits(0x80041002);  // never issued here
inline constexpr HRESULT KVXMLRP_E_SESSION_ENDED = HResultFromBits(0x80041003);   // ticket already ended
inline constexpr HRESULT KVXMLRP_E_COMPANY_FILE = HResultFromBits(0x80041004);    // cannot be opened or read
inline constexpr HRESULT KVXMLRP_E_BAD_REQUEST = HResultFromBits(0x80041005);     // not a readable kvXML request
inline constexpr HRESULT KVXMLRP_E_NO_COMPANY = HResultFromBits(0x80041006);      // no company file is open

/// Environment variable naming the stand-in's settings file; without it the file is
/// $XDG_CONFIG_HOME/kvxmlrp-standin/settings.ini (or ~/.config/kvxmlrp-standin/settings.ini).
inline constexpr char kKVXMLRPSettingsVariable[] = "KVXMLRP_STANDIN_SETTINGS";
