// The mail operations: the backend chosen at start-up, its connected marker,
// and the reading of incoming mail, which finds none with these backends.
#include "zws_mail.h"

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"

namespace {

constexpr std::uint32_t kConnectedMarker = 0x5A57534Du;

}  // namespace

void FillInOMStuff(ZwsMailContext* mail, const ZwsConfig& cfg, const char* ini) {
  *mail = ZwsMailContext{};
  mail->backend = cfg.unixmail ? ZwsMailBackend::kUnixMail
                  : cfg.mapi   ? ZwsMailBackend::kMapi
                               : ZwsMailBackend::kOpenMail;
  NtSysUtsname u{};
  const std::string local = nt_sys_uname(&u) == 1 ? u.nodename : "";
  char host[100] = {};
  if (MV_Status st = MV_GetProfileStr(ini, cfg.section.c_str(), "mailhost", host, sizeof host, local.c_str());
      st != 0 && IsProfileError(st))
    WriteErrLog(ZWS_LOG, st, "FillInOMStuff: MV_GetProfileStr(hostname)");
  mail->mailhost = host;
  mail->otherHost = mail->mailhost != local;
  WriteErrLogFormat(ZWS_LOG, "omhost: <%s>, local host <%s>", mail->mailhost.c_str(), local.c_str());
}

MV_Status ConnectAndSignOn(ZwsMailContext* mail) {
  if (mail->backend == ZwsMailBackend::kOpenMail) return 0;
  if (mail->connected == kConnectedMarker)
    WriteErrLogFormat(MASTER_LOG, mail->backend == ZwsMailBackend::kUnixMail
                                      ? "Warning!  Attempt to Connect when already connected."
                                      : "Warning! Attempt to connect when already connected.");
  mail->connected = kConnectedMarker;
  return 0;
}

void MailDisconnect(ZwsMailContext* mail) {
  if (mail->backend == ZwsMailBackend::kOpenMail) return;
  if (mail->connected != kConnectedMarker)
    WriteErrLogFormat(MASTER_LOG, mail->backend == ZwsMailBackend::kUnixMail
                                      ? "Warning!  Attempt to Disconnect when not connected."
                                      : "Warning! Attempt to disconnect when not connected.");
  mail->connected = 0;
}

bool OpenMailVersionCheck(ZwsMailContext* mail) {
  const std::string& v = mail->version;
  const bool sender = !(v.rfind('A', 0) == 0 || v.rfind("B.01", 0) == 0);
  WriteErrLogFormat(ZWS_LOG, "OpenMail version %s", v.c_str());
  if (!sender)
    WriteErrLogFormat(ZWS_LOG, "This OpenMail version does not support Kalvor sending mail in the name of sender");
  return sender;
}

MV_Status GetAndProcessMail(ZwsMailContext*) { return ZWS_NO_MAIL; }

MV_Status DeleteNextMailMessage(ZwsMailContext*) { return 0; }
