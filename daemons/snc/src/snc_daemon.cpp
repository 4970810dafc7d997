#include "snc_daemon.h"

int SncTrnMain(int, char**) { return 1; }
MV_Status SncDaemonStartUp(void*) { return 0; }
MV_Status SncDaemonStartUpPostOpenSockets(void*) { return 0; }
MV_Status SncDaemonClose() { return 0; }
MV_Status SncUpdateContext(SncContext*, std::int32_t, const char*, const char*) { return 0; }
