// The calendar engine service: the service frame with the engine's main, which
// serves every session with the engine's request handling.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ntsys.h"
#include "base/profile.h"
#include "base/usage.h"
#include "requests/engine.h"
#include "host/kal_engine.h"
#include "host/kal_startup.h"
#include "server/zvx_service.h"

namespace {

int EngineMain(int argc, char** argv) { return TrnMain(argc, argv, KalEngineProcs()); }

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = ZVX_DaemonUsage("kalengd", "the calendar engine", "engine's", "ENG");
  bool controlWord = false;
  if (int code = ZVX_ServiceArgsCheck("kalengd", argc, argv, usage.c_str(), &controlWord); code >= 0) return code;
  // Said here for a person who starts the engine by hand: the engine has no
  // log yet to say it in.
  if (!controlWord) {
    if (MV_Status st = nt_sys_chToInstallDrive(); st != 0) {
      std::fprintf(stderr, "kalengd: %s\n", MV_InstallDriveProblem(st).c_str());
      return 1;
    }
    // A section the file lacks would give every setting its default, the
    // listening address included: a mistyped control word must not start an
    // engine that serves on every address.
    const bool version = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    const char* ini = nullptr;
    const char* section = nullptr;
    bool sectionGiven = false;
    KalStartUpArgs(argc, argv, KAL_PROG_ENGINE, &ini, &section, &sectionGiven);
    int exists = 0;
    if (!version && sectionGiven && (MV_ProfileSectionExists(ini, section, &exists) != 0 || exists == 0))
      return MV_UsageRefuse("kalengd", std::string("no section [") + section + "] in \"" + ini + "\"",
                            usage.c_str());
  }
  ZVX_ServiceDefinition service = ZVX_ENGINE_SERVICE;
  service.daemonMain = EngineMain;
  return ServiceFrameMain(argc, argv, service) == 0 ? 0 : 1;
}
