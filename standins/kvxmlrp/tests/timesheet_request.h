// The time sheet's request document for one time entry, line for line as the time sheet
// writes it (used by the tests and by the helper program that plays a second process).
#pragma once

#include <string>
#include <string_view>

namespace kvxmlrp_test {

/// The time sheet's escaping: the five markup characters, nothing else.
inline std::string EscapeFive(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

/// One time entry exactly as the time sheet writes it.
inline std::string TimeSheetRequest(std::string_view date, std::string_view employee, std::string_view job,
                                    std::string_view duration, std::string_view payroll) {
  const std::string lines[] = {
      "<?xml version=\"1.0\" ?>",
      "<!DOCTYPE KVXML PUBLIC '-//ORVANE//DTD KVXML KVD 1.0//EN' 'http://kvxml.invalid/dtd/kvxml.dtd' >",
      "<KVXML>",
      "    <KVXMLMsgsRq onError=\"stopOnError\" >",
      "        <TimeTrackingAddRq requestID=\"\" >",
      "            <TimeTrackingAdd>",
      "                <TxnDate>" + EscapeFive(date) + "</TxnDate>",
      "                <EntityRef>",
      "                    <FullName>" + EscapeFive(employee) + "</FullName>",
      "                </EntityRef>",
      "                <CustomerRef>",
      "                    <FullName>" + EscapeFive(job) + "</FullName>",
      "                </CustomerRef>",
      "                <ItemServiceRef>",
      "                    <FullName>Direct Labor</FullName>",
      "                </ItemServiceRef>",
      "                <Duration>" + EscapeFive(duration) + "</Duration>",
      "                <PayrollItemWageRef>",
      "                    <FullName>" + EscapeFive(payroll) + "</FullName>",
      "                </PayrollItemWageRef>",
      "                <IsBillable>true</IsBillable>",
      "            </TimeTrackingAdd>",
      "        </TimeTrackingAddRq>",
      "    </KVXMLMsgsRq>",
      "</KVXML>",
  };
  std::string doc;
  for (const auto& l : lines) doc += l + "\r\n";
  return doc;
}

}  // namespace kvxmlrp_test
