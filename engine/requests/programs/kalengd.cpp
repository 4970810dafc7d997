// The calendar engine service: the service frame with the engine's main, which
// serves every session with the engine's request handling.
#include <cstdio>
#include <cstring>

#include "base/ntsys.h"
#include "base/profile.h"
#include "base/usage.h"
#include "requests/engine.h"
#include "host/kal_engine.h"
#include "host/kal_startup.h"
#include "server/zvx_service.h"

namespace {

constexpr const char* kUsage =
    "usage: kalengd [SECTION [INI-FILE]]  runs the calendar engine until Ctrl-C or SIGTERM\n"
    "       kalengd -v                    prints the engine's version\n"
    "       kalengd CONTROL-WORD          acts on the service \"kalengd\"\n"
    "SECTION (default ENG) is the engine's section of INI-FILE (default\n"
    "/users/kalvor/misc/kalvor.ini under the installation directory, which the\n"
    "registry in the directory KALVOR_REGISTRY names gives). CONTROL-WORD is one of\n"
    "INSTALL_SERVICE, UNINSTALL_SERVICE, START_SERVICE, STOP_SERVICE, PAUSE_SERVICE\n"
    "and CONTINUE_SERVICE.\n";

int EngineMain(int argc, char** argv) { return TrnMain(argc, argv, KalEngineProcs()); }

}  // namespace

int main(int argc, char** argv) {
  bool controlWord = false;
  if (int code = ZVX_ServiceArgsCheck("kalengd", argc, argv, kUsage, &controlWord); code >= 0) return code;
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
      return MV_UsageRefuse("kalengd", std::string("no section [") + section + "] in \"" + ini + "\"", kUsage);
  }
  ZVX_ServiceDefinition service = ZVX_ENGINE_SERVICE;
  service.daemonMain = EngineMain;
  return ServiceFrameMain(argc, argv, service) == 0 ? 0 : 1;
}
