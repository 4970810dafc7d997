// kalcpinr: imports a resource's agenda from an export file, or lists the
// resources that export files hold.

#include "agenda/cpu_mains.h"
#include "agenda/kalcprex.h"

int main(int argc, char** argv) { return CpuProgramRun(kKalcpinrProgram, argc, argv, kalcprex); }
