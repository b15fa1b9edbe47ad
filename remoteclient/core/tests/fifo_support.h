// A FIFO where the client expects a file. A step that might wait for its other end runs in a
// bounded child (kvtest::CallInChild), so that a hang fails the test instead of hanging it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace rctest {

inline void MakeFifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

}  // namespace rctest
