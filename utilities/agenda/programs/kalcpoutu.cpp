// kalcpoutu: exports a user's agenda into an export file.

#include "agenda/cpu_mains.h"
#include "agenda/kalcpuex.h"

int main(int argc, char** argv) { return CpuProgramRun(kKalcpoutuProgram, argc, argv, kalcpuex); }
