// The client's own writer of the remote-access log ("Logs/kvappclilog.txt" in the program's
// folder). The library KVRLASoapCli writes into the same file with its own writer; lines of
// the two interleave whole.
#pragma once

#include <string_view>

namespace kvrlaclient {

class Logger {
 public:
  /// The one writer of the process, made on first use and never destroyed. The first use
  /// makes the log folder, moves a log larger than 50000 bytes aside to "kvappcliold.txt",
  /// opens the log for appending and reads the level once.
  static Logger& Instance();

  /// Each writes one line when the level configured at start lets it through; nothing is
  /// ever reported to the caller.
  void Debug(std::string_view text);
  void Info(std::string_view text);
  void Warning(std::string_view text);
  void Error(std::string_view text);

  /// Tests only: closes the stream so that the next line starts the writer again (folder,
  /// move aside, level), as a new process would.
  static void RestartForTesting();

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

 private:
  Logger();
  ~Logger();
  void Write(int level, std::string_view text);
  struct State;
  State* state_;
};

}  // namespace kvrlaclient
