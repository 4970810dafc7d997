// kalcpinu: imports a user's agenda from an export file, or lists what
// export files hold.

#include "agenda/cpu_mains.h"
#include "agenda/kalcpuex.h"

int main(int argc, char** argv) { return CpuProgramRun(kKalcpinuProgram, argc, argv, kalcpuex); }
