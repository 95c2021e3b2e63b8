// The library's daily log: one time-stamped line per event in
// <log root>/Log_TESK/Vantrel/YYYYMMDD.txt, shared by every manager of the process.
#pragma once

#include <ctime>
#include <string>

// Appends one line (printf-style). Lines of different threads never interleave. Passwords and
// Authorization values must never be passed here.
void WriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Creates <log root>/Log_TESK and <log root>/Log_TESK/Vantrel, ignoring failures.
void CreateLogDirectory();

// Closes the open log file; the next line opens it again.
void CloseLog();

// The folder of the daily files and the file of a given day.
std::string LogDirectory();
std::string LogFilePath(const std::tm& localTime);
