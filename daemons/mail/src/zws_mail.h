// The mail operations of the daemon. No mail system is driven yet: the
// OpenMail backend's operations are empty (each succeeds and does nothing,
// and no incoming mail is ever found); the Unix mail backend only keeps its
// connected marker, since nothing is sent through it before the mail
// handlers exist. MAPI is refused at start-up.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"
#include "zws/zws.h"

enum class ZwsMailBackend { kUnixMail, kMapi, kOpenMail };

struct ZwsMailContext {
  ZwsMailBackend backend = ZwsMailBackend::kOpenMail;
  std::uint32_t connected = 1;  // the connected marker (not the marker at set-up)
  std::string version;          // the mail system's version text
  std::string mailhost;
  bool otherHost = false;
};

// Sets the context up from the configuration (backend, mailhost).
void FillInOMStuff(ZwsMailContext* mail, const ZwsConfig& cfg, const char* ini);
[[nodiscard]] MV_Status ConnectAndSignOn(ZwsMailContext* mail);
void MailDisconnect(ZwsMailContext* mail);
// True when mail may be sent in the name of the sender.
[[nodiscard]] bool OpenMailVersionCheck(ZwsMailContext* mail);
// ZWS_NO_MAIL when no message waits.
[[nodiscard]] MV_Status GetAndProcessMail(ZwsMailContext* mail);
[[nodiscard]] MV_Status DeleteNextMailMessage(ZwsMailContext* mail);
