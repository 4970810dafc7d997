// What the agenda programs' tests share without an engine of their own: the
// test data files and a program run as a person runs it, through the shell.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

// A file of the agenda tests' data folder.
inline std::string AgendaData(const char* name) { return std::string(KAL_AGENDA_DATA) + "/" + name; }

// Runs a shell command line; *out is what it wrote on standard output, the
// result its exit code (-1 when it did not exit by itself).
inline int RunCommand(const std::string& command, std::string* out) {
  out->clear();
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 512> buf{};
  while (std::fgets(buf.data(), static_cast<int>(buf.size()), p) != nullptr) *out += buf.data();
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
