// The client programs' signal calls: the six signals the run-time library
// knows (2 interrupt, 4 illegal instruction, 8 floating-point error, 11
// segment violation, 15 termination, 22 abort) go to the system's own
// signals; every other number is accepted and does nothing. A handler is
// called with the suite's number (22 for an abort) and stays installed.
#pragma once

using ZVX_SIGHANDLER = void (*)(int);

// Installs handler (or SIG_DFL / SIG_IGN) and returns the previous one; SIG_ERR
// when the system refuses. Any other number: nothing, and 0.
ZVX_SIGHANDLER ZVX_Signal(int sig, ZVX_SIGHANDLER handler);

// Raises one of the six signals in the calling thread and returns the system's
// result; any other number: nothing, and 0.
int ZVX_Raise(int sig);

// A server process replaces both calls by its signal emulation (see
// protocol/zvx_signal.h) for every thread; null goes back to the system's
// signals. Process-wide; set once at start-up before other threads run.
struct ZVX_SignalBuild {
  ZVX_SIGHANDLER (*signal)(int sig, ZVX_SIGHANDLER handler);
  int (*raise)(int sig);
};
void ZVX_SetSignalBuild(const ZVX_SignalBuild* build);
// Whether a server build is in place (ZVX_SetSignalBuild with a build).
bool ZVX_HasSignalBuild();
