// The mail operations of the daemon: one set of operations, dispatched to the
// backend chosen at start-up.
//
// - Unix mail (unixmail TRUE): every send starts the mail program "postmail"
//   of unixmailpath with an argument vector (never a shell) and the file as
//   its standard input, and waits for it. Incoming mail is read from a
//   Maildir (key "maildir" of the daemon's section; empty: none is read).
// - MAPI: a Windows facility; the daemon refuses a configuration that asks
//   for it before the first pass, so its operations only keep the marker.
// - OpenMail (otherwise): every operation succeeds and does nothing; no
//   incoming mail is ever found.
//
// What a send's status means to its caller (the mail handlers keep their
// request queued on anything but 0):
// - 0: the message was handed over and the mail program accepted it; or it
//   can never be sent (no e-mail part, a refused address, no recipient with
//   an address), which is logged: retrying would not change that.
// - ZWS_MAILER_SPAWN_FAIL, ZWS_MAILER_EXIT_UNKNOWN, ZWS_MAILER_FAILED: not
//   sent. The request stays queued and a later pass sends it again. After a
//   failure of the mail program the sends wait for a growing back-off (the
//   waits of ZwsMailerBackoff) and answer ZWS_MAILER_FAILED without running
//   it until the wait is over; nothing is ever reported sent that was not.
// - ZWS_FILE_OPEN_FAILED: the file to send cannot be opened; ZWS_ARGV_FAILED:
//   the argument vector cannot be made (the sender address omfrom is not
//   usable: a configuration fault, logged).
//
// Everything runs on the daemon's one working thread; a send blocks it until
// the mail program has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/mv_list.h"
#include "base/status.h"
#include "protocol/kal_structs.h"
#include "protocol/zws_status.h"
#include "zws/zw_file.h"
#include "zws/zws.h"

enum class ZwsMailBackend { kUnixMail, kMapi, kOpenMail };

// The version text of the Maildir reading backend. It starts with "B.01": the
// version check then says that mail cannot be sent in the sender's name,
// which is so (the mail program always sends from omfrom, and the sign-on
// operations are never called with Unix mail), and the B.02 flag stays off
// (this backend never answers the error the B.02 reconnect paths handle).
inline constexpr const char* ZWS_MAILDIR_VERSION = "B.01 Maildir";

struct ZwsMailContext {
  ZwsMailBackend backend = ZwsMailBackend::kOpenMail;
  std::uint32_t connected = 1;  // the connected marker (not the marker at set-up)
  std::uint16_t signOnState = 0;
  std::string subject;  // of the mail read last
  bool binaryData = true;
  std::string version;  // the mail system's version text
  bool versionB02 = false;
  std::string mailhost;
  bool otherHost = false;
  // Unix mail: the mail program's directory and the Maildir read from.
  std::string unixmailpath;
  std::string maildir;
  // The mail program's failures in a row and when it may be run again.
  int mailerFailures = 0;
  std::chrono::steady_clock::time_point mailerRetryAt{};
  // The message GetNextMailMessage took (its path in the Maildir's cur/);
  // empty when none waits for DeleteNextMailMessage.
  std::string taken;
};

// What a send takes from the file context.
struct ZwsMailSend {
  std::string fileName;
  std::string subject;
  std::string omfrom;
};
[[nodiscard]] ZwsMailSend ZwsMailSendOf(const ZwFileContext& fc);

// Sets the context up from the configuration (backend, mailhost, the Unix
// mail program's directory, the Maildir).
void FillInOMStuff(ZwsMailContext* mail, const ZwsConfig& cfg, const char* ini);
[[nodiscard]] MV_Status ConnectAndSignOn(ZwsMailContext* mail);
void MailDisconnect(ZwsMailContext* mail);
// The sign-on operations: called only when mail can be sent in the
// sender's name, which none of these backends allows; each answers 0 (the
// sender may be used) and does nothing. CheckRecipient answers 0 (every
// recipient can receive mail as far as these backends know).
[[nodiscard]] MV_Status SignOnOnly(ZwsMailContext* mail, const ZwFileContext& fc);
void MailSignOff(ZwsMailContext* mail);
[[nodiscard]] MV_Status SignOnAsDesignate(ZwsMailContext* mail, const ZwFileContext& fc, const KalItem& sender);
[[nodiscard]] MV_Status SignOnAsSender(ZwsMailContext* mail, const ZwFileContext& fc, const KalItem& sender);
[[nodiscard]] MV_Status CheckRecipient(const std::string& address, ZwsMailContext* mail);
// True when mail may be sent in the name of the sender.
[[nodiscard]] bool OpenMailVersionCheck(ZwsMailContext* mail);
// ZWS_NO_MAIL when no message waits.
[[nodiscard]] MV_Status GetAndProcessMail(ZwsMailContext* mail);
// Takes the next incoming message into fc's file and hands it to the
// transaction file's handler. The message is deleted once it was applied or
// refused (a file without a handler, a foreign or unchecked sender, a short
// file: the handler logged it); it stays in the Maildir when the local engine
// could not be reached (TRN_CONNECT_FAILED), to be taken again. ZWS_NO_MAIL
// when none waits; a failure of the Maildir is returned.
[[nodiscard]] MV_Status GetAndProcessMail(ZwsMailContext* mail, ZwFileContext* fc, ZwsLocalTable* table);

// Takes the oldest waiting message (one taken before and not deleted comes
// first): its decoded body into fileName (made mode 0600), its subject into
// the context. ZWS_NO_MAIL when none waits (always, without a Maildir);
// ZWS_MAIL_BAD_MESSAGE_A for a message that cannot be decoded (the caller
// deletes it); ZWS_MAIL_STORE_FAILED when the Maildir or the file cannot be
// read or written.
[[nodiscard]] MV_Status GetNextMailMessage(ZwsMailContext* mail, const std::string& fileName, std::uint32_t flags);
// Removes the message taken last; 0 when none was taken.
[[nodiscard]] MV_Status DeleteNextMailMessage(ZwsMailContext* mail);

// The address builder the framing calls for the backend of mail: the Unix
// mail backend builds the address (MailAddressBuild), the others none.
void ZwsBackendAddressBuild(ZwsMailContext* mail, const KalX400Name& personal, const KalX400Address& org,
                            std::string* address);
// The address text of an X.400 name: the fields in order, each followed by
// the separator 0x1D, trailing separators removed.
void MailAddressBuild(const KalX400Name& personal, const KalX400Address& org, std::string* address);

// The sends (status contract above). The item list's ids are KalXItemId, its
// data KalItem; the e-mail address of an item is its organisation field.
[[nodiscard]] MV_Status SendMailMessage(ZwsMailContext* mail, const ZwFileContext& fc, const std::string& address);
[[nodiscard]] MV_Status SendMailMessageToMany(ZwsMailContext* mail, const ZwFileContext& fc, MV_ListHandle items);
[[nodiscard]] MV_Status UnixSendMailMessage(ZwsMailContext* mail, const ZwsMailSend& send,
                                            const std::string& address);
[[nodiscard]] MV_Status UnixSendMailMessageToMany(ZwsMailContext* mail, const ZwsMailSend& send,
                                                  MV_ListHandle items);
// Runs programDir/args[0] with the argument vector of ZwsMailerArgv, the
// file as its standard input, and waits for it.
[[nodiscard]] MV_Status SpawnMailerProcess(ZwsMailContext* mail, const ZwsMailSend& send,
                                           const std::string& programDir, const std::vector<std::string>& args);

// The mail program's argument vector: args[0], -S subject (CR and LF
// removed), -f omfrom, -H mailhost when it is another host, then args[1...].
[[nodiscard]] std::vector<std::string> ZwsMailerArgv(const ZwsMailContext& mail, const ZwsMailSend& send,
                                                     const std::vector<std::string>& args);
// True for an address that may be handed to the mail program: not empty,
// not beginning with "-", no blank or control character.
[[nodiscard]] bool ZwsMailAddressUsable(std::string_view address);
// The wait in seconds before the mail program is run again after `failures`
// failures in a row: 60, 120, 240 ... at most 1800.
[[nodiscard]] int ZwsMailerBackoff(int failures);

// Base64 (RFC 2045): lines of at most 76 characters joined by CRLF; the
// decoder skips line breaks and blanks and fails on anything else.
[[nodiscard]] std::string ZwsBase64Encode(std::string_view bytes);
[[nodiscard]] bool ZwsBase64Decode(std::string_view text, std::string* bytes);
