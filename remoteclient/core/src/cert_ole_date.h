// OLE dates (days since 30 December 1899, the time of day as the fraction) from calendar
// parts, for the validity dates of certificates.
#pragma once

namespace kvrlaclient {

/// False for a year outside 1901 to 9999, a month outside 1 to 12, a day outside the month,
/// an hour above 23 or a minute or second above 59.
bool CertOleDateFromParts(int year, int month, int day, int hour, int minute, int second, double& date);

}  // namespace kvrlaclient
