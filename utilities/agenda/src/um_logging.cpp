// The logging of one agenda program run.

#include <cstring>
#include <string>

#include "agenda/um_options.h"
#include "base/log.h"

namespace {

// The client library's modules, each registered without a file of its own
// and switched off: their failures reach the program's log through the
// master log's file, not their own.
std::uint32_t gLogIds[kModuleLogTableSize] = {304, 305, 306, 307, 308, 309, 315, 314, 272, 274,
                                              273, 275, 276, 277, 278, 279, 317, 318, 319, 320,
                                              344, 321, 325, 326, 327, 328, 329, 330, 331, 316};
std::int32_t gLogEnabled[kModuleLogTableSize] = {};
char gNoFile[] = "";
char* gLogNames[kModuleLogTableSize];

void LogTableGet(std::uint32_t** ids, std::int32_t** enabled, char*** names, std::uint32_t* count) {
  for (char*& name : gLogNames) name = gNoFile;
  *ids = gLogIds;
  *enabled = gLogEnabled;
  *names = gLogNames;
  *count = kModuleLogTableSize;
}

}  // namespace

MV_Status um_EnableLogging(int argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return UM_BAD_ARGV;
  // The program word may be a path; the log is named after the program.
  const char* program = std::strrchr(argv[0], '/');
  program = program == nullptr ? argv[0] : program + 1;
  const std::string file = std::string("/users/kalvor/log/") + program + ".log";

  // One logging set-up serves every thread of a utility.
  MV_LogSetProcessWide(true);
  MV_Status st = EnableLogging(LogTableGet);
  if (st != 0) return MV_LogFailure(MASTER_LOG, st, "um_EnableLogging: EnableLogging");
  if ((st = SetLog(MASTER_LOG, 1, file.c_str())) != 0)
    return MV_LogFailure(MASTER_LOG, st, "um_EnableLogging: SetLog");
  if ((st = SetLogLevel(4)) != 0) return MV_LogFailure(MASTER_LOG, st, "um_EnableLogging: SetLogLevel");
  return 0;
}

MV_Status um_DisableLogging() { return DisableLogging(); }
