// kalcpoutr: exports a resource's agenda into an export file.

#include "agenda/cpu_mains.h"
#include "agenda/kalcprex.h"

int main(int argc, char** argv) { return CpuProgramRun(kKalcpoutrProgram, argc, argv, kalcprex); }
