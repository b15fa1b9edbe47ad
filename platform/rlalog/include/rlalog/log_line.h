// The remote-access log ("Logs/kvappclilog.txt"): the level setting of "kvRLAClient.ini" and
// the form of one line, shared by every writer of that file.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace kvrlalog {

/// Levels: 0 N (all but debug), 1 D, 2 I, 3 W, 4 E.
/// The "LogLevel" of section "Settings" in `ini_path`: only its first character counts
/// (N, D, I, W or E in any case); missing or anything else counts as I (2).
int ReadLevel(const std::string& ini_path);

/// Whether a line of `level` (1 to 4) is written at the configured level: debug only at D,
/// info and warning at their level or below, errors always.
bool IsDue(int level, int configured);

/// One line as it goes into the file: "yyyymmdd.hhmmss L text" and CR LF, each line feed of
/// the text written as CR LF (the log is a text-mode file).
std::string FormatLine(int level, const std::tm& local, std::string_view text);

/// Writes all of `data` to `fd` in as many writes as it takes; false on failure.
bool WriteWhole(int fd, std::string_view data);

}  // namespace kvrlalog
