// The command line every program of the suite shares: "-h" or "--help"
// prints its usage on standard output and ends it well; a wrong argument is
// refused with the reason and the usage on standard error. A program that
// cannot find its installation says what is missing: the "Install Directory"
// value of the registry that KALVOR_REGISTRY names.
#pragma once

#include <string>

#include "base/status.h"

// Whether an argument is "-h" or "--help".
[[nodiscard]] bool MV_UsageHelpAsked(int argc, char** argv);
// Prints the usage on standard output; the program's exit code, 0.
[[nodiscard]] int MV_UsageShow(const char* usage);
// Prints "program: why" and the usage on standard error; the exit code, 2.
[[nodiscard]] int MV_UsageRefuse(const char* program, const std::string& why, const char* usage);
// Why nt_sys_chToInstallDrive failed with st, as a sentence naming the
// registry it read and the variable that chooses it.
[[nodiscard]] std::string MV_InstallDriveProblem(MV_Status st);
