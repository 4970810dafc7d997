#include "snc_dump.h"

void SncDumpContext(const SncContext*) {}
