// A FIFO where the client expects a file. An open of a FIFO waits for its other end, so a
// step under test runs on a thread of its own: should it hang, the test opens the other end
// to let it go and reports the hang instead of hanging itself.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

namespace rctest {

inline void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

// Runs `step`; false when it was still waiting after a generous time.
inline bool EndsWithoutWaiting(const std::string& fifo, const std::function<void()>& step) {
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(std::chrono::seconds(30)) == std::future_status::ready) return true;
  // Both ends opened, whichever one the step waits for.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  done.wait();
  if (writer >= 0) ::close(writer);
  if (reader >= 0) ::close(reader);
  return false;
}

}  // namespace rctest
