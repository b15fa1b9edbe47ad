// Arbitrary bytes as the time sheet's "settings.ini": the settings read either fail with
// one of the program's own failures or hold numbers in their ranges and paths below the
// program folder; a name stored by the first-run choice reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "testing/fuzz_folder.h"
#include "timesheet/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = kvtest::FuzzFolder() + "/settings.ini";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  timesheet::Settings settings;
  if (const auto failure = timesheet::LoadSettings(kvtest::FuzzFolder(), &settings)) {
    if (failure->number != timesheet::kErrOverflow && failure->number != timesheet::kErrTypeMismatch &&
        failure->number != timesheet::kErrInvalidSetting)
      std::abort();
    if (failure->description.empty()) std::abort();
    return 0;
  }
  if (settings.overtime_threshold < 0 || settings.pay_period < -4681 || settings.pay_period > 4681) std::abort();
  if (settings.settings_file != file || settings.log_file.rfind(kvtest::FuzzFolder() + "/", 0) != 0) std::abort();
  if (settings.employee_name.size() > 254 * 3) std::abort();  // 254 characters at the most
  if (timesheet::StoreEmployeeName(settings, "Smith, John\r\nsecond line")) {
    timesheet::Settings again;
    if (timesheet::LoadSettings(kvtest::FuzzFolder(), &again) || again.employee_name != "Smith, John  second line") std::abort();
  }
  return 0;
}
