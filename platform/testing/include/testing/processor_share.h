// Test support: how much processor time a process takes, to tell a loop that spins from one
// that waits.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace kvtest {

/// The processor time (user and system) that process `pid` used over the next `window`, as a
/// share of that window.
inline double ProcessorShare(pid_t pid, std::chrono::milliseconds window) {
  const auto ticks = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_end = text.rfind(')');
    if (name_end == std::string::npos) return 0LL;
    // Fields from the third on: utime and stime are the 14th and 15th.
    std::istringstream fields(text.substr(name_end + 2));
    std::string field;
    long long sum = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
      if (i >= 14) sum += std::stoll(field);
    return sum;
  };
  const long long before = ticks();
  std::this_thread::sleep_for(window);
  return static_cast<double>(ticks() - before) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
         std::chrono::duration<double>(window).count();
}

}  // namespace kvtest
