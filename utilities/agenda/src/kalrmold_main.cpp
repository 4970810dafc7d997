// The main of kalrmold up to and around the core call.
#include <cstdio>
#include <string>

#include "agenda/kalrmold.h"
#include "agenda/um_options.h"
#include "base/ntsys.h"

// The name serves three times: as the first word handed to the core, in the argument-failure
// message and before the internal error text. The usage text goes to stderr when the arguments
// fail.
const CpuProgram kKalrmoldProgram = {
    "kalrmold",
    "A.02.53",
    "usage: kalrmold [item] [-event | -task] [-n numOfDays] [-y] nodeId [dorvanixPsw]\n"
    "       kalrmold -v\n"
    "       kalrmold -h\n",
    "       -event           Delete only events\n"
    "       -task            Delete only tasks\n"
    "       -n numOfDays     Delete things that are more than 'num' days old\n"
    "       -y               No confirmation\n"
    "       -v               print version\n"
    "       -h               help\n"
    "       -pwfile          read the password from a file\n"
    "       -pwprompt        ask for the password\n",
    8,
    true,  // a word beginning with a letter is the item filter
};

namespace {

// A failing getter and a null value both come back as empty text, so callers cannot tell them
// apart.
std::string OptionText(const char* name, MV_Status (*get)(const char*, char**)) {
  char* value = nullptr;
  return get(name, &value) == 0 && value != nullptr ? value : "";
}

bool Given(const char* name) { return OptionText(name, um_OptionFlagGet) == "T"; }

}  // namespace

// Builds the core's words by position: name, kind, filter, days, confirmation, node, password.
// With -task, -y and node 3 it adds "kalrmold", "T", "S=*", "90", "T", "3" and the password.
// Nothing is added before parsing and the password step have both succeeded.
MV_Status KalrmoldArgsBuild(int argc, char** argv, CpuCoreArgs* core) {
  CpuPositional positional;
  MV_Status st = PreParseArgs(kKalrmoldProgram, argc, argv, &positional);
  if (st != 0) return st;
  std::string password;
  if ((st = um_SysOpPasswordGet(positional.password, &password)) != 0) return st;

  core->Add(kKalrmoldProgram.name);
  // The order decides a clash: if both flags are set, -task wins.
  if (Given("-task")) core->Add("T");
  else if (Given("-event")) core->Add("E");
  else core->Add("A");
  core->Add(positional.userName != nullptr ? positional.userName : "S=*");
  // The option's value is "90" until -n gives another.
  core->Add(OptionText("-n", um_OptionValueGet));
  core->Add(Given("-y") ? "T" : "F");
  core->Add(positional.nodeId != nullptr ? positional.nodeId : "");
  core->Add(std::move(password));
  return 0;
}

int KalrmoldProgramRun(int argc, char** argv) {
  // The installation drive holds the suite's own files; -pwfile stays
  // relative to the working directory.
  (void)nt_sys_chToInstallDrive();
  CpuCoreArgs args;
  MV_Status st = KalrmoldArgsBuild(argc, argv, &args);
  if (st == UM_VERSION_PRINTED || st == UM_HELP_PRINTED) return 0;
  if (st != 0) {
    um_MessagePrint(st, kKalrmoldProgram.name);
    std::fputs(kKalrmoldProgram.usage, stderr);
    return RMOLD_FAILURE;
  }
  std::fflush(stdout);
  st = kalrmoldex(args.Count(), args.Argv());
  if (st != RMOLD_DONE) std::fprintf(stderr, "%s: internal error\n", kKalrmoldProgram.name);
  // RMOLD_DONE exits with 0 and RMOLD_ENGINE_FAILURE with 1; another status exits with 2, after
  // the internal error text above.
  return st == RMOLD_DONE ? 0 : st == RMOLD_ENGINE_FAILURE ? 1 : 2;
}
