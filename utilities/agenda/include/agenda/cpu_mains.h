// The mains of kalcpinu and kalcpoutu (and of kalcpinr and kalcpoutr): their descriptions, their pre-parse
// of the command line through the option table, and the core argument
// vector they hand to the user agenda core. A program's main is
// CpuProgramRun with its description and the core; everything before the
// core call is here so that the vectors can be checked without an engine.
//
// The option table is process-wide (agenda/um_options.h): one command line
// per process, or um_OptionsReset between them. A "/" in front of a word is
// turned into "-" in argv itself. The password prompt of -pwprompt blocks on
// the terminal.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

// The four texts of a program, in this order.
struct CpuProgram {
  const char* name;
  const char* version;
  const char* usage;
  const char* help;
  int capacity;         // of the core argument vector
  bool exporting;       // kalcpoutu: -f need not exist, a letter word names the user
  bool renames = true;  // an import that takes -xn and -xa besides -xm
};
extern const CpuProgram kKalcpinuProgram;
extern const CpuProgram kKalcpoutuProgram;
extern const CpuProgram kKalcpinrProgram;
extern const CpuProgram kKalcpoutrProgram;

// The words the option table does not take.
struct CpuPositional {
  char* nodeId = nullptr;
  char* password = nullptr;
  char* userName = nullptr;
};

// Offers argv[1..] to the option table as the program's pre-parser does:
// 0, UM_NOT_MINE ("unknown argument"), or the answer that ended the parse.
MV_Status PreParseArgs(const CpuProgram& program, int argc, char** argv, CpuPositional* positional);

// The core argument vector: words and a null-terminated array of pointers
// into them, which stays valid while the object lives unchanged.
class CpuCoreArgs {
 public:
  void Add(std::string word) { words_.push_back(std::move(word)); }
  [[nodiscard]] int Count() const { return static_cast<int>(words_.size()); }
  [[nodiscard]] const std::vector<std::string>& Words() const { return words_; }
  // Rebuilt at each call.
  char** Argv();

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

// Pre-parses argv and builds the vector the core gets: the import or export
// vector, or for -ls the listing vector. Answers the pre-parse's answer
// (0 or UM_FILE_LIST_BUILT when the vector was built; UM_VERSION_PRINTED and
// UM_HELP_PRINTED when there is nothing for the core to do), a message
// number, or a password source's failure.
MV_Status CpuCoreArgsBuild(const CpuProgram& program, int argc, char** argv, CpuCoreArgs* core);

using CpuCore = MV_Status (*)(int argc, char** argv, MV_Status* outcome);

// The whole main: builds the vector, calls the core, prints the outcome's
// message. Answers the exit code: 0 when the job was done (also -v, -h and
// the listing), 2 for an option or pre-parse failure (its message and the
// usage text go to standard error), 1 when the core failed.
int CpuProgramRun(const CpuProgram& program, int argc, char** argv, CpuCore core);
