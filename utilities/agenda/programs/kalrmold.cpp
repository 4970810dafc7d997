// kalrmold: removes the old event attendances and tasks of a node's users.

#include "agenda/kalrmold.h"

int main(int argc, char** argv) { return KalrmoldProgramRun(argc, argv); }
