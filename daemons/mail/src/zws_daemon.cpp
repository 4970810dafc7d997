// The daemon's main, its configuration and the start-up callback that is its
// whole life: the passes over the local nodes' request queues and the mail,
// the adaptive counts, the sleeps, the signal handler and the close.
#include <chrono>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "base/client_signals.h"
#include "base/log.h"
#include "base/mv_tz.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "caldb/status.h"
#include "client/timezone.h"
#include "host/kal_startup.h"
#include "pl/clock.h"
#include "pl/thread.h"
#include "pl/wait.h"
#include "protocol/trn.h"
#include "protocol/zvx_process.h"
#include "protocol/zvx_signal.h"
#include "server/trsys.h"
#include "server/zvx_service.h"
#include "zws/zws.h"
#include "zws_mail.h"

namespace {

constexpr std::uint32_t kDaemonDefBlock = 16384;
constexpr std::uint32_t kStartPendingHint = 3;
constexpr int kFirstRetryWait = 300;
constexpr int kSecondsPerMinute = 60;
constexpr std::int32_t kWeQuitExit = 1;
// The signals that stop the daemon: taken only in its sleeps.
constexpr int kStopSignals[] = {ZVX_SIGTERM, ZVX_SIGUSR1};

// What TrnMain hands the start-up callback.
struct StartRecord {
  std::string ini;
  std::string section;
};

// The daemon's state for its lifetime (the daemon thread's only).
struct DaemonState {
  ZwsConfig cfg;
  std::string ini;
  ZwsLocalNodes nodes;
  std::uint32_t current = 0;
  // One count serves all local nodes, so a busy node leaves a larger limit for the node whose turn
  // comes next.
  ZwsLoopCount reqs;
  ZwsLoopCount mails;
  ZwsMailContext mail;
  ZwFileContext readFile;  // the context of the transaction files read from mail
  // Gates both halves of Pass: without a sign-on neither requests nor mail are handled. It is
  // cleared beside the MailDisconnect calls, so that the next pass signs on again.
  bool mailConnected = false;
  bool senderName = false;
  int signOnCount = 0;
  // Keeps a run of failed sign-ons to one error line. It is set again when a working connection is
  // lost, so that the next outage is logged too.
  bool firstFailure = true;
  int mailWait = kFirstRetryWait;
  int addressWait = kFirstRetryWait;
  // Fetched once at start-up through the first node's session, lent to each GetAndProcessRequest
  // call and destroyed in WeQuit.
  MV_ListHandle tzRules = nullptr;
  std::string recorded;  // the text of the last failure, for "WE QUIT!"
};
// Points at the static state inside ZwsDaemonStartUp and is null until that runs. Record, WeQuit
// and Pass use it unchecked; ZwsDaemonClose tests it first.
DaemonState* g_state = nullptr;

// Hands st back so that a call can be nested, as in WeQuit(Record(st, "...")): the text is then in
// place when WeQuit prints it.
MV_Status Record(MV_Status st, const char* text) {
  g_state->recorded = text;
  WriteErrLog(ZWS_LOG, st, text);
  return st;
}

// A profile read: a failure other than a missing section or key is recorded.
bool KeyFailed(MV_Status st, const char* text, MV_Status* failure, std::string* failedStep) {
  // True stops the chain of reads in ZwsReadDaemonKeys. A status that IsProfileError does not
  // accept counts as a good read, and the chain goes on.
  if (st == 0 || !IsProfileError(st)) return false;
  WriteErrLog(ZWS_LOG, st, text);
  *failure = st;
  *failedStep = text;
  return true;
}

bool IsMailDropped(MV_Status st) { return st >= ZWS_MAIL_DROPPED_FIRST && st <= ZWS_MAIL_DROPPED_LAST; }
// The mail program did not take a message: its request stays queued.
bool IsMailNotSent(MV_Status st) {
  return st == ZWS_MAILER_SPAWN_FAIL || st == ZWS_MAILER_EXIT_UNKNOWN || st == ZWS_MAILER_FAILED;
}
bool IsMailBad(MV_Status st) {
  return st == ZWS_MAIL_BAD_MESSAGE_A || st == ZWS_MAIL_BAD_MESSAGE_B || st == ZWS_MAIL_BAD_MESSAGE_C ||
         st == ZWS_MAIL_BAD_MESSAGE_D;
}
// The mask drops the top and the lowest byte, so every code of the module matches whatever its
// last two hex digits: 0x12345678 is compared as 0x00345600. Pass tests the specific mail codes
// first, because this match is the broad one.
bool IsMailModule(MV_Status st) { return (static_cast<std::uint32_t>(st) & 0x00FFFF00u) == ZWS_MAIL_MODULE_BASE; }

// Paired with ReleaseStop. While the signals are held, a stop cannot end the thread halfway
// through a request or a mail.
void HoldStop() {
  for (int sig : kStopSignals) (void)ZVX_SigHold(sig);
}
// Lets a stop that arrived while the daemon worked in: the handler ends the
// thread from here.
void ReleaseStop() {
  for (int sig : kStopSignals) (void)ZVX_SigRelse(sig);
}

// The way out after a failure: it logs st with the recorded text, frees what the state holds and
// ends the thread by a throw, so nothing after a call to it runs. Set g_state->recorded first, or
// the log shows the text of an older step. The node connections are left to ZwsDaemonClose.
[[noreturn]] void WeQuit(MV_Status st) {
  if (st == TRN_CONNECT_FAILED) WriteErrLogFormat(ZWS_LOG, "Network error: Kalvor engine is not running");
  WriteErrLogFormat(ZWS_LOG, "WE QUIT! Error: 0x%lx, errmsg: <%s>", static_cast<unsigned long>(st),
                    g_state->recorded.c_str());
  WriteErrLog(ZWS_LOG, st, g_state->recorded.c_str());
  MailDisconnect(&g_state->mail);
  // Tells ZwsDaemonClose that the mail is already disconnected, so that it does not do so a second
  // time.
  g_state->mailConnected = false;
  if (g_state->tzRules != nullptr) {
    if (MV_Status d = MV_TZRulesListDestroy(&g_state->tzRules); d != 0)
      WriteErrLog(ZWS_LOG, d, "ZwsDaemonStartUp: MV_TZRulesListDestroy");
  }
  throw pl::ThreadEnd{kWeQuitExit};
}

// One pass: the mail sign-on, up to N requests of the current node, up to M
// mails, then the sleep when neither found work.
MV_Status Pass() {
  DaemonState& s = *g_state;
  // Carries the outcome through the whole pass: a failed request half skips the mail half, and a
  // value still set at the end makes ZwsDaemonStartUp quit.
  MV_Status st = 0;
  if (!s.mailConnected) {
    if (MV_Status c = ConnectAndSignOn(&s.mail); c != 0) {
      if (s.firstFailure) {
        WriteErrLog(ZWS_LOG, c, "ZwsDaemonStartUp: Cant Connect or SignOn to OpenMail");
        s.firstFailure = false;
      }
      MailDisconnect(&s.mail);
      // Whole minutes: a wait of 300 is logged as 5, one of 900 as 15.
      WriteErrLogFormat(ZWS_LOG, "Will try signing on to OpenMail again in %ld minutes",
                        static_cast<long>(s.mailWait / kSecondsPerMinute));
      // After the sleep mailConnected is still false, so both halves below are skipped and the
      // sign-on is tried again on the next pass.
      ZwsSleep(static_cast<std::uint32_t>(s.mailWait));
      s.mailWait = ZwsNextMailWait(s.mailWait, s.cfg.maxmailsleep);
    } else {
      // The version check is made for the OpenMail backend alone. With any other backend
      // senderName is false and the sign-on limit further down never applies.
      s.senderName = s.mail.backend == ZwsMailBackend::kOpenMail && OpenMailVersionCheck(&s.mail);
      if (s.mail.backend == ZwsMailBackend::kOpenMail) WriteErrLogFormat(ZWS_LOG, "Signed on to OpenMail.");
      s.mailConnected = true;
      s.signOnCount = 1;
    }
  }
  if (!s.cfg.noreqs && s.mailConnected) {
    // The index is valid because start-up quits when there is no local node and NextLocalNode
    // keeps it below the size.
    ZwsLocalNode* node = s.nodes[s.current].get();
    // The limit moves while the loop runs. After an earlier hit, a count of 20 rises with each
    // request, so a full queue gets 50 requests in one pass when the maximum is 50. With the flag
    // clear, a count of 20 falls with each empty answer and the loop ends after ten of them.
    for (int i = 0; i < s.reqs.value; ++i) {
      st = GetAndProcessRequest(node, s.ini.c_str(), s.cfg, &s.mail, s.tzRules);
      if (st == 0) {
        ZwsCountProcessed(&s.reqs, s.cfg.loopReqMax);
      } else if (st == KAL_ENG_NO_WAITING_REQUEST) {
        ZwsCountEmpty(&s.reqs, s.cfg.loopReqMin);
        st = 0;
      } else if (st == ZWS_NO_ENGINE_SERVICE) {
        // st stays set here, so the mail half is skipped and WeQuit prints this text.
        s.recorded = "ZwsDaemonStartUp: GetAndProcessRequest - no kalengd service";
        MailDisconnect(&s.mail);
        s.mailConnected = false;
        break;
      } else if (IsMailNotSent(st)) {
        // Sent again on a later pass, once the mail program's back-off is
        // over; the daemon goes on meanwhile, and reads its mail as before.
        st = 0;
        break;
      } else if (IsMailDropped(st)) {
        MailDisconnect(&s.mail);
        WriteErrLog(ZWS_LOG, st, "ZwsDaemonStartUp : Got disconnected from OpenMail (1)");
        // Clearing st below keeps the daemon alive: the next pass signs on again, and its first
        // failure is logged because of this flag.
        s.firstFailure = true;
        s.mailConnected = false;
        st = 0;
        break;
      } else {
        WriteErrLogFormat(ZWS_LOG, "Tried to GetAndProcessRequest on node %d", node->nodeId);
        // st is kept, but it need not be fatal: the checks at the end of the pass still forgive a
        // timeout, an unavailable database and a failed host lookup.
        s.recorded = "ZwsDaemonStartUp: GetAndProcessRequest";
        break;
      }
      // With a limit of 800 the count 801 trips this. Only the mail session is given up; st is 0
      // here, and the next pass signs on anew and starts the count at 1.
      if (s.senderName && s.signOnCount > s.cfg.maxsignons) {
        WriteErrLogFormat(ZWS_LOG, "gOMNumSignOn %d gOMMaxSignOn %d ", s.signOnCount, s.cfg.maxsignons);
        MailDisconnect(&s.mail);
        s.mailConnected = false;
        s.signOnCount = 0;
        break;
      }
      // A stop that came during the request is taken between requests.
      ReleaseStop();
      // Held again at once, since a stop let in later could end the thread in the middle of the
      // next request.
      HoldStop();
    }
    // Done after an early break as well, so that a node with trouble does not keep the others from
    // their turn.
    NextLocalNode(&s.current, static_cast<std::uint32_t>(s.nodes.size()));
  }
  if (!s.cfg.nomail && st == 0 && s.mailConnected) {
    for (int i = 0; i < s.mails.value; ++i) {
      ZwTempFile received;
      MV_Status m = TempFileName(ZW_TMP_DIR, ZW_PREFIX_MAIL, &received);
      if (m == 0) {
        // readFile is one context reused for all mails, so it must be given the new file name
        // before each read.
        s.readFile.fileName = received.name();
        // Only lends pointers to the daemon's state; GetAndProcessMail gets the local nodes and
        // the configuration through it.
        ZwsLocalTable table{&s.nodes, s.ini.c_str(), &s.cfg};
        m = GetAndProcessMail(&s.mail, &s.readFile, &table);
      }
      if (m == 0) {
        ZwsCountProcessed(&s.mails, s.cfg.loopMailMax);
      } else if (m == ZWS_NO_MAIL) {
        ZwsCountEmpty(&s.mails, s.cfg.loopMailMin);
      } else if (IsMailBad(m)) {
        // A bad message does not end the loop: it is deleted, and the next turn goes on with the
        // mail.
        WriteErrLogFormat(ZWS_LOG, "Bad mail message received - will be discarded");
        st = DeleteNextMailMessage(&s.mail);
        if (st != 0) {
          s.recorded = "ZwsDaemonStartUp: DeleteNextMailMessage";
          WriteErrLog(ZWS_LOG, st, "Could not delete mail message - check for mail data file corruption");
        }
      } else if (m == ZWS_MAIL_WRONG_USER) {
        (void)Record(m, "ZwsDaemonStartUp: current user is not kalvor");
        st = m;
      } else if (m == TRN_CONNECT_FAILED) {
        s.firstFailure = true;
        // Passed on as the result of the pass, so the daemon quits, and WeQuit adds the line that
        // the engine is not running.
        st = m;
        break;
      } else if (IsMailModule(m)) {
        MailDisconnect(&s.mail);
        WriteErrLog(ZWS_LOG, m, "ZwsDaemonStartUp: Got disconnected from OpenMail??");
        // st is not touched here: losing the mail system alone does not stop the daemon, which
        // signs on again on the next pass.
        s.mailConnected = false;
        s.firstFailure = true;
        break;
      } else {
        st = m;
      }
    }
  }
  if (st == CAL_RN_TIMEOUT || st == CAL_DB_UNAVAILABLE) {
    // Timeouts are logged only with trace on, an unavailable database each time. Both are then
    // cleared, so that the requests are tried again on later passes.
    if (s.cfg.trace || st == CAL_DB_UNAVAILABLE)
      WriteErrLog(ZWS_LOG, st, "ZwsDaemonStartUp: error is noted then ignored - (retry)");
    st = 0;
  } else if (st == TRN_HOST_LOOKUP) {
    WriteErrLogFormat(ZWS_LOG,
                      "ZwsDaemonStartUp: The DNS, YellowPages or the /etc/hosts file did not find the host "
                      "address.\nWill try again in %ld minutes",
                      static_cast<long>(s.addressWait / kSecondsPerMinute));
    // Sleeps the wait just logged and raises it afterwards: 300 seconds the first time, then 900,
    // then 1200 from there on.
    ZwsSleep(static_cast<std::uint32_t>(s.addressWait));
    s.addressWait = ZwsNextAddressWait(s.addressWait);
    st = 0;
  }
  // Both flags must be clear, so work found by either half keeps the daemon going without a pause.
  // A noreqsleep of 0 or less turns this sleep off.
  if (!s.mails.lastProcessed && !s.reqs.lastProcessed && s.cfg.noreqsleep > 0)
    ZwsSleep(static_cast<std::uint32_t>(s.cfg.noreqsleep));
  return st;
}

void LogBackendLines(const ZwsConfig& cfg) {
  // Unix mail wins when both keys are set, in line with start-up, which refuses mapi only without
  // unixmail.
  if (cfg.unixmail) WriteErrLogFormat(ZWS_LOG, "Using Unix mail to send mail");
  else if (cfg.mapi) WriteErrLogFormat(ZWS_LOG, "Using MAPI to send mail");
  else WriteErrLogFormat(ZWS_LOG, "Using OpenMail to send mail");
  if (cfg.nomail) WriteErrLogFormat(ZWS_LOG, "No mail reading performed");
  if (cfg.noreqs) WriteErrLogFormat(ZWS_LOG, "New requests will not be processed");
  if (cfg.trace) WriteErrLogFormat(ZWS_LOG, "Trace debug prints turned ON");
  if (cfg.sendersignon) WriteErrLogFormat(ZWS_LOG, "Sign on to OpenMail as sender will be turned ON");
  if (cfg.designatesignon) WriteErrLogFormat(ZWS_LOG, "Sign on to OpenMail as designate will be turned ON");
}

MV_Status NothingToClose() { return 0; }
MV_Status SessionAtOnce(TrHandle, const char*, std::uint32_t, std::uint32_t, void*) { return 0; }

}  // namespace

// Reads the keys in one chain of || terms, so the first real failure stops it and is returned,
// with its text in failedStep. The integers go straight into c, the others through locals that are
// copied at the end. c->section must be filled before the call.
MV_Status ZwsReadDaemonKeys(const char* ini, ZwsConfig* c, std::string* failedStep) {
  const char* sec = c->section.c_str();
  MV_Status f = 0;
  char host[100] = {};
  char path[260] = {};
  // The same values as the defaults given to the reads below. They count when the chain stops
  // early, because the locals are copied into c even then.
  int noreqs = 0, nomail = 1, trace = 0, reconnect = 0, sender = 0, designate = 0, unixmail = 0, mapi = 0;
  NtSysUtsname u{};
  // The machine's own name is the default for the host key, or an empty text when the name cannot
  // be had.
  const std::string localHost = nt_sys_uname(&u) == 1 ? u.nodename : "";
  (void)(KeyFailed(MV_GetProfileStr(ini, sec, "host", host, sizeof host, localHost.c_str()),
                   "ZwsDaemonStartUp: MV_GetProfileStr(hostname)", &f, failedStep) ||
         KeyFailed(MV_GetProfileBool(ini, sec, "noreqs", &noreqs, 0),
                   "ZwsDaemonStartUp: MV_GetProfileStr(gNoReqs)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "loopReqMax", &c->loopReqMax, 50),
                   "ZwsDaemonStartUp: MV_GetProfileInt(loopReqMax)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "loopReqMin", &c->loopReqMin, 20),
                   "ZwsDaemonStartUp: MV_GetProfileInt(loopReqMin)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "loopMailMax", &c->loopMailMax, 5),
                   "ZwsDaemonStartUp: MV_GetProfileInt(loopMailMax)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "loopMailMin", &c->loopMailMin, 1),
                   "ZwsDaemonStartUp: MV_GetProfileInt(loopMailMin)", &f, failedStep) ||
         KeyFailed(MV_GetProfileBool(ini, sec, "nomail", &nomail, 1),
                   "ZwsDaemonStartUp: MV_GetProfileStr(gNoReadMail)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "maxmailsleep", &c->maxmailsleep, 1800),
                   "ZwsDaemonStartUp: MV_GetProfileInt(maxCantConnectSleepTime)", &f, failedStep) ||
         KeyFailed(MV_GetProfileBool(ini, sec, "trace", &trace, 0), "ZwsDaemonStartUp: MV_GetProfileStr(gTrace)",
                   &f, failedStep) ||
         KeyFailed(MV_GetProfileBool(ini, sec, "sncreconnect", &reconnect, 0),
                   "ZwsDaemonStartUp: MV_GetProfileStr(gSNCreconnect)", &f, failedStep) ||
         KeyFailed(MV_GetProfileBool(ini, sec, "sendersignon", &sender, 0),
                   "ZwsDaemonStartUp: MV_GetProfileStr(gRealSignOn)", &f, failedStep) ||
         KeyFailed(MV_GetProfileBool(ini, sec, "designatesignon", &designate, 0),
                   "ZwsDaemonStartUp: MV_GetProfileStr(gDesignateSignOn)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "maxsignons", &c->maxsignons, 800),
                   "ZwsDaemonStartUp: MV_GetProfileInt(gOMMaxSignOns)", &f, failedStep) ||
         KeyFailed(MV_GetProfileStr(ini, sec, "unixmailpath", path, sizeof path, "/users/kalvor/bin"),
                   "ZwsDaemonStartUp: MV_GetProfileStr(gUnixMailPath)", &f, failedStep) ||
         (WriteErrLogFormat(ZWS_LOG, "Using unixmail path: <%s>", path), false) ||
         KeyFailed(MV_GetProfileBool(ini, sec, "unixmail", &unixmail, 0),
                   "ZwsDaemonStartUp: MV_GetProfileBool(unixmail)", &f, failedStep) ||
         KeyFailed(MV_GetProfileBool(ini, sec, "mapi", &mapi, 0), "ZwsDaemonStartUp: MV_GetProfileBool(mapi)", &f,
                   failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "noreqsleep", &c->noreqsleep, 60),
                   "ZwsDaemonStartUp: MV_GetProfileInt(noRequestSleepTime)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "startupsleep", &c->startupsleep, 15),
                   "ZwsDaemonStartUp: MV_GetProfileInt(startupSleepTime)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "sncbusysleep", &c->sncbusysleep, 2),
                   "ZwsDaemonStartUp: MV_GetProfileInt(sncbusysleep)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "snctries", &c->snctries, 10),
                   "ZwsDaemonStartUp: MV_GetProfileInt(snctries)", &f, failedStep) ||
         KeyFailed(MV_GetProfileInt(ini, sec, "warninggap", &c->warninggap, 43200),
                   "ZwsDaemonStartUp: MV_GetProfileInt(warninggap)", &f, failedStep));
  if (f == 0) {
    char password[64] = {};
    if (KeyFailed(MV_GetProfileStr(ini, sec, "sysopmailpassword", password, sizeof password, "pelmar"),
                  "ZwsDaemonStartUp: MV_GetProfileStr(sysopmailpassword)", &f, failedStep) == false)
      c->sysopmailpassword = password;
  }
  if (f == 0) {
    // Must be read before nomail is worked out below, which depends on whether a maildir was
    // given.
    char maildir[260] = {};
    if (!KeyFailed(MV_GetProfileStr(ini, sec, "maildir", maildir, sizeof maildir, ""),
                   "ZwsDaemonStartUp: MV_GetProfileStr(maildir)", &f, failedStep))
      c->maildir = maildir;
  }
  c->host = host;
  c->unixmailpath = path;
  c->noreqs = noreqs != 0;
  // Only the Unix mail backend with a Maildir reads mail.
  c->nomail = nomail != 0 || mapi != 0 || (unixmail != 0 && c->maildir.empty());
  c->trace = trace != 0;
  c->sncreconnect = reconnect != 0;
  c->sendersignon = sender != 0;
  c->designatesignon = designate != 0;
  c->unixmail = unixmail != 0;
  c->mapi = mapi != 0;
  // A count of 0 would keep the loops in Pass from ever running: no work would be done and the
  // count could not grow.
  for (int* count : {&c->loopReqMax, &c->loopReqMin, &c->loopMailMax, &c->loopMailMin})
    if (*count <= 0) *count = 1;
  return f;
}

// The stop signals are let in for the length of the sleep and held again on return, so the caller
// must be at a point where the thread may end. Even a sleep of 0 seconds lets a waiting stop in.
void ZwsSleep(std::uint32_t seconds) {
  ReleaseStop();
  // The steady clock keeps the length right when the system's time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    // The wait has no handles and may end early, so the rest is worked out anew on each turn:
    // woken after 10 of 60 seconds, it waits about 50000 milliseconds more.
    const pl::WaitResult r = pl::wait_any(std::span<const pl::Handle>(), left, true);
    if (r.status == pl::WaitStatus::kFailed) {
      // If the wait itself fails, a plain sleep covers the rest; looping on would spin until the
      // deadline.
      pl::sleep_ms(static_cast<std::uint32_t>(left));
      break;
    }
  }
  HoldStop();
}

// Logs which signal came and ends the thread by a throw. SIGUSR1 is treated as SIGTERM, and
// ZVX_SIGEND ends the thread with no log line. SIGTERM is ignored from then on, so that a second
// one does not disturb the way down.
void kalzwsd_sighandler(int sig) {
  if (sig == ZVX_SIGUSR1) {
    WriteErrLogFormat(ZVX_SIGNAL_LOG, "kalzwsd_sighandler: converting SIGUSR1 to SIGTERM");
    sig = ZVX_SIGTERM;
  }
  if (sig == ZVX_SIGEND) throw pl::ThreadEnd{0};
  (void)ZVX_Signal(ZVX_SIGTERM, SIG_IGN);
  const char* text = nullptr;
  switch (sig) {
    case ZVX_SIGTERM: text = "kalzwsd: received SIGTERM"; break;
    case ZVX_SIGILL: text = "kalzwsd: received unexpected SIGILL"; break;
    case ZVX_SIGFPE: text = "kalzwsd: received unexpected SIGFPE"; break;
    case ZVX_SIGSEGV: text = "kalzwsd: received unexpected SIGSEGV"; break;
    case ZVX_SIGIOT: text = "kalzwsd: received unexpected SIGIOT"; break;
    case ZVX_SIGEMT: text = "kalzwsd: received unexpected SIGEMT"; break;
    case ZVX_SIGBUS: text = "kalzwsd: received unexpected SIGBUS"; break;
    case ZVX_SIGSYS: text = "kalzwsd: received unexpected SIGSYS"; break;
    default: text = "kalzwsd: received unexpected signal"; break;
  }
  WriteErrLog(ZVX_SIGNAL_LOG, sig == ZVX_SIGTERM ? ZVX_SIGNAL_ORDERLY : ZVX_SIGNAL_UNEXPECTED, text);
  WriteErrLog(ZVX_SIGNAL_LOG, ZVX_SIGNAL_ORDERLY, "kalzwsd: Zelvane-Wide services going down");
  daemon_sigaction(nullptr, 0, nullptr, nullptr);
  if (sig != ZVX_SIGTERM) (void)ZVX_Signal(ZVX_SIGIOT, SIG_IGN);
  // Ends with 0 even for an unexpected signal; the difference shows in the log code above. WeQuit
  // ends with 1.
  throw pl::ThreadEnd{0};
}

// Closes the nodes first, then the mail, and the log last, so that each step can still be logged.
// Failures are logged and not returned: the result is 0 on every path.
MV_Status ZwsDaemonClose() {
  if (g_state == nullptr) return 0;
  DaemonState& s = *g_state;
  if (MV_Status st = CloseLocalNodeConnections(&s.nodes); st != 0)
    WriteErrLog(ZWS_LOG, st, "ZwsDaemonClose: CloseLocalNodeConnections");
  s.nodes.clear();
  WriteErrLogFormat(ZWS_LOG, "Closed all local node connections.");
  // False after WeQuit, which has already disconnected; true when a signal ended the thread during
  // a working session.
  if (s.mailConnected) {
    WriteErrLogFormat(ZWS_LOG, "Trying to disconnect from OpenMail...");
    MailDisconnect(&s.mail);
    s.mailConnected = false;
    WriteErrLogFormat(ZWS_LOG, "Disconnected from OpenMail.");
  }
  WriteErrLogFormat(ZWS_LOG, "Disabling logging.\nGood bye.");
  // A log that was not enabled is a normal case here and is not reported.
  if (MV_Status st = DisableLogging(); st != 0 && st != LOG_NOT_ENABLED)
    WriteErrLog(ZWS_LOG, st, "ZwsDaemonClose: DisableLogging");
  return 0;
}

// Sets up the signals, the keys, the nodes and the counts in that order, then runs Pass until it
// fails. Only a failed signal installation returns a status; all later failures leave through
// WeQuit.
MV_Status ZwsDaemonStartUp(void* startArg) {
  // Static, because the thread ends by a throw that unwinds this frame, and ZwsDaemonClose still
  // needs the state through g_state.
  static DaemonState state;
  g_state = &state;
  DaemonState& s = state;
  const auto* record = static_cast<const StartRecord*>(startArg);
  s.ini = record->ini;
  s.cfg.section = record->section;
  // Points into s.ini and is kept for all later calls, so s.ini must not be changed after this.
  const char* ini = s.ini.c_str();

  // With SIGPIPE ignored, writing to a connection that the other side closed gives an error
  // instead of ending the process.
  if (ZVX_Signal(ZVX_SIGPIPE, SIG_IGN) == SIG_ERR)
    return Record(TRN_SIGNAL_INSTALL, "ZwsDaemonStartUp: signal(SIGPIPE)");
  for (int sig : ZVX_HANDLED_SIGNALS)
    if (ZVX_Signal(sig, kalzwsd_sighandler) == SIG_ERR)
      return Record(TRN_SIGNAL_INSTALL, "ZwsDaemonStartUp: signal(kalzwsd_sighandler)");
  // From here on a stop is taken only inside ZwsSleep and between two requests.
  HoldStop();

  MV_Status st = ZwsReadDaemonKeys(ini, &s.cfg, &s.recorded);
  FillInOMStuff(&s.mail, s.cfg, ini);
  s.readFile.iniFile = ini;
  s.readFile.section = s.cfg.section;
  if (MV_Status fba = InitializeFBA(&s.readFile, nullptr); fba != 0)
    WriteErrLog(ZWS_LOG, fba, "ZwsDaemonStartUp: InitializeFBA");
  s.readFile.mail = &s.mail;
  if (st == 0 && s.cfg.mapi && !s.cfg.unixmail) {
    st = PROFILE_RANGE;
    (void)Record(st, "ZwsDaemonStartUp: mapi TRUE: the MAPI mail backend exists on Windows only; set mapi FALSE");
    WeQuit(st);
  }
  st = 0;  // a key that could not be read is only recorded
  if ((st = SetServiceRunningStatus(1, kStartPendingHint)) != 0)
    WeQuit(Record(st, "ZwsDaemonStartUp: SetServiceRunningStatus(1)"));
  MV_ListHandle list = nullptr;
  if ((st = GetLocalNodes(ini, &list)) != 0) WeQuit(Record(st, "ZwsDaemonStartUp: GetLocalNodes"));
  std::vector<std::uint16_t> ids;
  std::uint16_t id = 0;
  // The ids are copied out so that the list can be destroyed before any use of them. Any status
  // other than 0 ends the walk.
  for (MV_Status g = MV_ListGetFirst(list, &id, nullptr); g == 0; g = MV_ListGetNext(list, &id, nullptr))
    ids.push_back(id);
  (void)MV_ListDestroy(&list);
  if (ids.empty())
    WeQuit(Record(ZWS_NODE_NOT_LOCAL, "ZwsDaemonStartUp: the initialisation file names no local node"));
  if ((st = FillLocalNodeStructs(ids, &s.nodes, ini, s.cfg, &s.recorded)) != 0) {
    s.recorded = "ZwsDaemonStartUp: FillLocalNodeStructs";
    WeQuit(st);
  }
  // Both counts start at their minimum and grow only when work is found.
  s.reqs.value = s.cfg.loopReqMin;
  s.mails.value = s.cfg.loopMailMin;
  s.firstFailure = true;

  LogBackendLines(s.cfg);
  // A failure does not stop the start; only its text is kept, and the daemon runs on.
  if (MV_Status t = TimeZoneRulesGet(s.nodes[s.current]->session, 0, &s.tzRules, nullptr); t != 0)
    s.recorded = "ZwsDaemonStartUp: TimeZoneRulesGet";
  if ((st = SetServiceRunningStatus(0, 0)) != 0)
    WeQuit(Record(st, "ZwsDaemonStartUp: SetServiceRunningStatus(2)"));

  // The one loop of the daemon: a pass that returns 0 is followed by the next, and any other
  // status goes to WeQuit.
  while ((st = Pass()) == 0) {
  }
  WeQuit(st);
}

int TrnMain(int argc, char** argv) {
  if (nt_sys_chToInstallDrive() != 0) {
    WriteErrLogStderr(TRN_NO_SERVICE, "TrnMain: can't change to install drive");
    return 1;
  }
  KalDaemonStart start;
  // A code of 0 or more means the process is to end now with that code; a negative one means go
  // on.
  if (int code = KalDaemonStartUp(argc, argv, KAL_PROG_ZWS, "kalzwsd", &start); code >= 0) return code;
  const char* ini = start.ini;
  const char* section = start.section;
  MV_Status st = 0;
  char service[128] = {};
  char tmpDir[260] = {};
  TrSysSocketKeys sock;
  std::uint32_t block = 0;
  const char* text = nullptr;
  // Like KeyFailed, but it only keeps the first failure; the log line is written once, near the
  // end of TrnMain.
  auto failedKey = [&](MV_Status s, const char* t) {
    if (s == 0 || !IsProfileError(s)) return false;
    st = s;
    text = t;
    return true;
  };
  (void)(failedKey(MV_GetProfileStr(ini, section, "net_service", service, sizeof service, "kalzws"),
                   "kalzwsd: MV_GetProfileStr(net_service)") ||
         failedKey(MV_GetProfileStr(ini, "SYS", "tmp_dir", tmpDir, sizeof tmpDir, "/users/kalvor/tmp"),
                   "kalzwsd: MV_GetProfileStr(tmp_dir)") ||
         failedKey(MV_GetProfileBool(ini, section, "so_keepalive", &sock.keepalive, 1),
                   "kalzwsd: MV_GetProfileBool(so_keepalive)") ||
         failedKey(MV_GetProfileBool(ini, section, "so_linger", &sock.linger, 0),
                   "kalzwsd: MV_GetProfileBool(so_linger)") ||
         failedKey(MV_GetProfileBool(ini, section, "so_reuseaddr", &sock.reuseaddr, 0),
                   "kalzwsd: MV_GetProfileBool(so_reuseaddr)") ||
         failedKey(MV_GetProfileInt(ini, section, "so_sndbuf", &sock.sndbuf, 0),
                   "kalzwsd: MV_GetProfileInt(so_sndbuf)") ||
         failedKey(MV_GetProfileInt(ini, section, "so_rcvbuf", &sock.rcvbuf, 0),
                   "kalzwsd: MV_GetProfileInt(so_rcvbuf)") ||
         failedKey(MV_GetProfileU32(ini, section, "tr_block", &block, 0), "kalzwsd: MV_GetProfileU32(tr_block)"));
  if (text == nullptr) {
    // Lives on this frame while TrSysDaemon runs; ZwsDaemonStartUp copies both strings out of it.
    StartRecord record{ini, section};
    TrSysDaemonParams dp;
    dp.serviceName = service;
    dp.daemonName = "kalzwsd";
    TrSysDaemonFrameSet(&dp, block, kDaemonDefBlock, sock);
    // The start-up callback never returns: nothing is ever listened on.
    dp.sockOpts.listen_tcp = 0;
    dp.sockOpts.listen_pipe = 0;
    dp.startArg = &record;
    TrSysProcs procs;
    procs.engine = SessionAtOnce;
    procs.startUp = ZwsDaemonStartUp;
    procs.daemonClose = ZwsDaemonClose;
    procs.serverClose = NothingToClose;
    std::int32_t frameExit = 0;
    st = TrSysDaemon(&dp, &procs, &frameExit, TRSYS_CONCURRENT, nullptr, nullptr);
    if (st != 0) text = "kalzwsd: TrSysDaemon";
  }
  // text is set wherever st is, by failedKey or after TrSysDaemon, so it is not null here.
  if (st != 0) WriteErrLog(MASTER_LOG, st, text);
  // Also runs when a key failed and the daemon was not started; a failure here alone makes the
  // exit code 1.
  const MV_Status loggingEnd = KalDaemonLoggingEnd(start, "kalzwsd");
  return st != 0 || loggingEnd != 0 ? 1 : 0;
}
