// Unix signals emulated between the threads of a server.
//
// Every thread has its own table of handlers for the suite's signal numbers
// 1 to 81, a blocked set and hold states. A signal for another thread is a
// queued procedure call that the target runs at its next alertable wait (every
// wait of the transport is alertable), on its own stack with its own tables;
// a thread that never waits alertably receives nothing. A handler ends its
// thread by throwing pl::ThreadEnd, which only the thread's outermost frame
// (ZVX_ProtectedCall) catches: it ends the thread's socket use and, in the
// fork subsystem's main thread, stops the children first. Nothing here holds
// a lock while waiting.
//
// Processor faults are real signals: ZVX_InstallFaultHandlers writes the
// filter's log line with async-signal-safe calls only and then ends the whole
// process, since a shared address space is never resumed after a fault.
//
// ZVX_Signal and ZVX_Raise (base/client_signals.h) are the calls of both
// builds: once ZVX_UseSignalEmulation has run they reach the emulation here,
// before that the run-time library's signals of the client build.
#pragma once

#include <csignal>  // SIG_DFL, SIG_IGN, SIG_ERR as handlers
#include <cstdint>
#include <functional>

#include "base/client_signals.h"
#include "base/mv_list.h"
#include "base/status.h"

// The suite's signal numbers with names on this system.
enum : int {
  ZVX_SIGINT = 2,
  ZVX_SIGILL = 4,
  ZVX_SIGFPE = 8,
  ZVX_SIGSEGV = 11,
  ZVX_SIGTERM = 15,
  ZVX_SIGABRT = 22,
  ZVX_SIGTRAP = 51,
  ZVX_SIGIOT = 53,
  ZVX_SIGEMT = 54,
  ZVX_SIGKILL = 56,
  ZVX_SIGBUS = 57,
  ZVX_SIGSYS = 59,
  ZVX_SIGPIPE = 60,
  ZVX_SIGUSR1 = 63,
  ZVX_SIGEND = 64,  // immediate end
  ZVX_SIGKILL2 = 74,
  ZVX_SIGSTOP = 75,
  ZVX_SIGCONT = 76,
  ZVX_SIGTSTP = 77,
  ZVX_SIGTTIN = 78,
  ZVX_NSIG = 82,  // valid numbers are 1 to ZVX_NSIG - 1
};

// Status codes of the emulation (module 274, log id 274).
enum : MV_Status {
  ZVX_SIGNAL_ORDERLY = 70145,     // "received SIGTERM", "going down", ...
  ZVX_SIGNAL_UNEXPECTED = 70147,  // "received unexpected SIGSEGV", ...
  ZVX_SIGNAL_FAIL = 70150,
};

// The handlers' signal list, installed by daemons and server threads.
inline constexpr int ZVX_HANDLED_SIGNALS[] = {15, 63, 64, 4, 53, 54, 8, 57, 11, 59};

// A signal set: signal n is bit n % 32 of word n / 32.
struct ZVX_SIGSET {
  std::uint32_t word[3];
};

// ZVX_SigProcMask's how.
enum : int { ZVX_SIG_BLOCK = 0, ZVX_SIG_UNBLOCK = 1, ZVX_SIG_SETMASK = 2 };

// Daemon kinds (the server frame's types).
enum : std::int32_t { ZVX_DAEMON_ITERATIVE = 1, ZVX_DAEMON_CONCURRENT = 2 };

// Close procedures of daemons, servers and clients: called by the handlers.
using ZVX_CloseProc = MV_Status (*)();

// Makes ZVX_Signal and ZVX_Raise of this process reach the emulation. The
// service frame and the server frame call it; so may a test. Idempotent.
void ZVX_UseSignalEmulation();

// The emulation proper (what ZVX_Signal / ZVX_Raise reach). Results as the
// suite's calls: the previous handler, or SIG_ERR with errno 22 outside 1-81;
// ZVX_Raise 0 when handled, ignored, held or continued, -1 on failure.
ZVX_SIGHANDLER ZVX_EmulatedSignal(int sig, ZVX_SIGHANDLER handler);
int ZVX_EmulatedRaise(int sig);

// Sets; -1 with errno 22 for a null set or a number outside 1-81, else 0
// (ZVX_SigIsMember: 1 or 0).
int ZVX_SigEmptySet(ZVX_SIGSET* set);
int ZVX_SigAddSet(ZVX_SIGSET* set, int sig);
int ZVX_SigDelSet(ZVX_SIGSET* set, int sig);
int ZVX_SigIsMember(const ZVX_SIGSET* set, int sig);
// Signals 56, 74 and 76 are removed from *set (the caller's set) before it
// is applied; oldSet receives the previous blocked set first.
int ZVX_SigProcMask(int how, ZVX_SIGSET* set, ZVX_SIGSET* oldSet);
int ZVX_SigHold(int sig);
int ZVX_SigRelse(int sig);

// Sends sig to the thread with that id (the caller, the fork subsystem's main
// thread, or a recorded child); id 0: to every running child, last first.
// -1 on failure (errno 3 for an id that is none of those, or no child).
int ZVX_Kill(std::uint32_t threadId, int sig);
bool ZVX_IsAlive(std::uint32_t threadId);
int remote_raised(std::uint32_t threadId, int sig);
void remote_raised_handler(int sig);

// With a close procedure: records the four in the calling thread's daemon
// record; with null: calls the recorded close procedure, if any.
void daemon_sigaction(ZVX_CloseProc close, std::int32_t kind, const char* name, MV_ListHandle connections);
// With a procedure: records the thread's server (client) close hook; with
// null: calls the recorded hook, if any.
void ZVX_ServerSignalHook(ZVX_CloseProc hook);
void ZVX_ClientSignalHook(ZVX_CloseProc hook);

// The handlers of daemons, servers and clients: they log, close, and end the
// calling thread (they do not return).
void daemon_sighandler(int sig);
void server_sighandler(int sig);
void client_sighandler(int sig);

// The outermost frame of an emulated process: runs body; a thread-ending
// signal raised inside ends the thread's socket use and, in the fork
// subsystem's main thread, sends SIGTERM to the children, waits for them and
// ends the fork subsystem, then leaves as pl::ThreadEnd to the thread's own
// outermost frame (pl::protected_call). Every other exception passes
// untouched.
[[nodiscard]] MV_Status ZVX_ProtectedCall(const std::function<MV_Status()>& body);

// What the filter does with a processor exception code: the name in its log
// line ("ZVX_ProtectedCallFilter: SIGSEGV [exception: 0xc0000005]"), the
// signal it stands for (0: none) and the filter's result (1 handle, 0 search
// further, -1 continue execution; "as below" rows give 1).
struct ZVX_ExceptionRow {
  const char* name;
  int signal;
  int result;
};
ZVX_ExceptionRow ZVX_ExceptionFilterRow(std::uint32_t exceptionCode);

// The exception code that stands for a real fault (signal number and
// si_code of this system).
std::uint32_t ZVX_ExceptionCodeOfFault(int systemSignal, int siCode);

// Installs the process's fault handlers for SIGSEGV, SIGBUS, SIGILL and
// SIGFPE: each writes, with async-signal-safe calls only, the filter's record
// and, when the faulting thread has the daemon's or server's handler for the
// signal, that handler's "received unexpected" record, appended to logFile (a
// native path; null: standard error), then ends the process with the fault's
// own default action. False when the system refuses.
bool ZVX_InstallFaultHandlers(const char* logFile);
// Gives the calling thread an alternate signal stack, so a stack overflow is
// still logged. Threads started by ZVX_Fork get one.
bool ZVX_UseFaultStack();
