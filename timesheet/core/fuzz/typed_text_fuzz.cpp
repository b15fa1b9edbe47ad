// Arbitrary text typed into an hours box, the week-ending box or a settings number: every
// reader answers without failing hard, and what it accepts it accepts consistently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "timesheet/dates.h"
#include "timesheet/decimal.h"
#include "timesheet/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto hours = timesheet::ParseHours(text);
  const auto duration = timesheet::HoursToDuration(text);
  if (hours) {
    if (!timesheet::HasHoursForm(text) || !duration || duration->substr(0, 2) != "PT") std::abort();
    // The general number form reads back as the same value.
    if (timesheet::ParseHours(hours->ToGeneral()) != hours) std::abort();
  }

  if (const auto date = timesheet::ParseWeekEnding(text)) {
    if (!timesheet::IsValidDate(*date)) std::abort();
    timesheet::DayDateCaptions(*date);
  }

  std::int16_t number = 0;
  timesheet::ParseWholeNumber(text, &number);
  return 0;
}
