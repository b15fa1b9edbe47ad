// The fixed texts, titles and identifiers of the program, spelled as the users know them
// (the two "Retreiving" included).
#pragma once

namespace timesheet {

inline constexpr char kProductTitle[] = "Crewhours";
inline constexpr char kAppID[] = "7771";
inline constexpr int kOpenModeDontCare = 2;

// Start-up
inline constexpr char kStatusConnecting[] = "Connecting to Kelvara";
inline constexpr char kStatusRetrievingJobs[] = "Retreiving Job Information";
inline constexpr char kStatusRetrievingEmployees[] = "Retreiving Employee Information";
inline constexpr char kLogConnected[] = "Connected to Kelvara";
inline constexpr char kLogDisconnected[] = "Disconnected from Kelvara";

// Status panel of the main form
inline constexpr char kStatusReady[] = "Ready.";
inline constexpr char kStatusPreparing[] = "Preparing Data ...";
inline constexpr char kStatusSending[] = "Sending data to Kelvara ...";

// Message boxes
inline constexpr char kTitleError[] = "Error";
inline constexpr char kTitleEntryError[] = "Entry Error";
inline constexpr char kNoWeekEndingMessage[] = "Please choose a 'Weeks Ending' date";
inline constexpr char kTitleMessageFromKelvara[] = "Message from Kelvara";
inline constexpr char kTitleDataEntryComplete[] = "Data Entry Complete";
inline constexpr char kNameEnteredMessage[] = "Your name has been entered, please restart to use.";

}  // namespace timesheet
