// Runs the real program from outside: a private program folder holding its own copy of the
// program (the program's files live beside it), a private socket folder, its own secret store
// and the offscreen platform; the process is waited for with a time limit.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/leak_check.h"

extern char** environ;

namespace rctest {

struct Finished {
  int status = -1;  // the exit code; -1 when it did not end in time or was killed
  std::string err;  // its standard error
};

class ProgramFolder : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = kvtest::TempFolder() + "/program.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    program_ = folder_ + "KVRLAClient";
    std::error_code ec;
    std::filesystem::create_hard_link(KVTEST_PROGRAM, program_, ec);
    if (ec) std::filesystem::copy_file(KVTEST_PROGRAM, program_, ec);
    ASSERT_FALSE(ec) << ec.message();
    Write("kvRLAClient.ini", "[Settings]\r\nLogLevel=D\r\n");
    ASSERT_EQ(::mkdir((folder_ + "run").c_str(), 0700), 0);
    ::setenv("XDG_RUNTIME_DIR", (folder_ + "run").c_str(), 1);
    ::setenv("KVRLA_SECRET_STORE", (folder_ + "secrets").c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  void TearDown() override {
    for (const pid_t pid : running_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  std::string Path(const std::string& name) const { return folder_ + name; }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(Path(name), std::ios::binary | std::ios::trunc) << text;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // The log's lines as "L text", without time stamps and line ends.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    std::istringstream in(Read(Path("Logs/kvappclilog.txt")));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 16) out.push_back(line.substr(16));
    }
    return out;
  }
  bool Logged(const std::string& line) const { return Count(line) != 0; }
  std::size_t Count(const std::string& line) const {
    const std::vector<std::string> lines = LogLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // Starts `exe` with `args`; its standard error goes to a file of the folder.
  pid_t Start(const std::vector<std::string>& args, const std::string& exe = {}) {
    std::vector<std::string> all = {exe.empty() ? program_ : exe};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = Path("stderr." + std::to_string(++started_));
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0);
    if (rc == 0) running_.push_back(pid);
    errors_[pid] = err;
    return rc == 0 ? pid : -1;
  }

  // Waits for `pid` to end by itself.
  Finished Wait(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    Finished f;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        std::erase(running_, pid);
        if (WIFEXITED(status)) f.status = WEXITSTATUS(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.err = Read(errors_[pid]);
    return f;
  }

  Finished Run(const std::vector<std::string>& args, const std::string& exe = {}) {
    const pid_t pid = Start(args, exe);
    return Wait(pid);
  }

  static bool Exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
  }
  template <class Done>
  static bool Eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::string folder_, program_;
  std::vector<pid_t> running_;
  int started_ = 0;
  std::map<pid_t, std::string> errors_;
};

}  // namespace rctest
