// Notifications and posted mail messages of the mail and remote-request
// daemon: the text of a notification in the notified user's language, date
// forms and time zone, and the handlers of the notification and mail message
// requests, which fetch what they mail through the client library and hand it
// to the mail operations.
//
// The notification text is composed by a pure function from records the
// handler has read, so that every language can be checked byte for byte. The
// date and AM/PM forms come from a locale object of the language; the process
// locale is never changed, so that nothing else the daemon formats depends on
// the last notification's language.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/mv_list.h"
#include "base/mv_tz.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"
#include "zws/zw_file.h"

enum class ZwLanguage { kAmerican, kGerman, kFrench, kFinnish, kPortuguese };

// The language of key language of section ZWS, compared exactly ("German"
// is not "german"); unknown values are American.
[[nodiscard]] ZwLanguage ZwLanguageOf(std::string_view key);
// The language's locale name ("american", "german", ...).
[[nodiscard]] const char* ZwLocaleName(ZwLanguage language);
// The system locale the name stands for ("en_US.UTF-8", ...).
[[nodiscard]] const char* ZwSystemLocale(ZwLanguage language);

// A time in UTC minutes (since 1 January 1991) as the zone's local minutes;
// the UTC minutes unchanged (and a log line) when the zone cannot convert it.
[[nodiscard]] std::uint32_t ZW_UTCToLocal(std::uint32_t utcMinutes, MV_TZRulesHandle rules, const char* zone);
// The local time of utcMinutes in the zone formatted with strftime's format
// in the language's locale (at most 199 characters).
[[nodiscard]] std::string ZW_LocalTimeText(std::uint32_t utcMinutes, const char* format, MV_TZRulesHandle rules,
                                           const char* zone, ZwLanguage language);

// An attendee of the described instance whose item could be read, in the
// attendance list's order; name is its display name, absent when that could
// not be formatted (the surname and given name are shown then).
struct ZwNotifyGuest {
  KalItem item{};
  std::optional<std::string> name;
};

// Everything a notification shows.
struct ZwNotifyInput {
  ZwLanguage language = ZwLanguage::kAmerican;
  const KalItem* notified = nullptr;
  bool notifiedForeign = false;
  const KalItem* creator = nullptr;
  std::optional<std::string> creatorName;
  const KalEvent* event = nullptr;
  const KalInstance* described = nullptr;
  // The starts of all instances when the whole event is notified (empty
  // otherwise): more than one lists the repeated dates.
  std::span<const std::uint32_t> instanceStarts;
  // The described instance's description; absent or empty shows none.
  std::optional<std::string> description;
  std::span<const ZwNotifyGuest> guests;
  MV_TZRulesHandle rules = nullptr;
  const char* zone = "";
};

struct ZwNotifyText {
  std::string body;
  std::string subject;
};

[[nodiscard]] ZwNotifyText ZwNotifyCompose(const ZwNotifyInput& in);

// The item record's fields the notification reads.
[[nodiscard]] bool ZwItemWants24Hours(const KalItem& item);
[[nodiscard]] bool ZwItemWantsMail(const KalItem& item);

// --- The handlers ------------------------------------------------------------

struct ZwsConfig;
struct ZwsMailContext;

// The calls the handlers make, one pointer each, so that a test can stand in
// for the engine and the mail system. The defaults are the client library's
// calls and the mail operations (SendMailMessage, SendMailMessageToMany).
struct ZwNotifyCalls {
  // Opens the notification's own session on the node and signs on as the
  // propagation operator with the password; *level the protocol level,
  // *step the failing step's text. A session opened is handed out even when
  // the sign-on failed (the caller closes it).
  MV_Status (*sessionOpen)(BaseAccess** ba, std::uint16_t node, const char* ini, const char* section,
                           const char* password, std::uint32_t* level, const char** step);
  MV_Status (*sessionClose)(BaseAccess** ba);
  MV_Status (*timeZoneForItemGet)(BaseAccess*, std::uint32_t, const KalXItemId*, char*);
  MV_Status (*evInstGetById)(BaseAccess*, const KalXInstanceId*, KalEvent*, KalInstance*, MV_ListHandle*);
  MV_Status (*eventGetById)(BaseAccess*, const KalXId*, KalEvent*, MV_ListHandle*, MV_ListHandle*);
  MV_Status (*itemIdxIsInvited)(BaseAccess*, const KalXItemId*, const KalXInstanceId*, std::uint8_t*);
  MV_Status (*timeStampGetCurrent)(BaseAccess*, std::uint32_t, std::uint32_t*);
  MV_Status (*itemGetById)(BaseAccess*, const KalXItemId*, KalItem*);
  MV_Status (*itemIdxIsForeign)(BaseAccess*, const KalXItemId*, std::uint8_t*);
  MV_Status (*itemNameFormat)(BaseAccess*, const KalItem*, char*, std::uint32_t, std::uint32_t);
  MV_Status (*evInstCommentGet)(BaseAccess*, std::uint32_t, const KalXInstanceId*, char*, std::uint32_t,
                                std::uint32_t*);
  MV_Status (*requestDelete)(BaseAccess*, std::uint32_t, const std::uint32_t*);
  // The posted message of a request appended to the file at path, with its
  // recipients (ids KalXItemId, data KalItem) and sender address.
  MV_Status (*mailMessageGet)(BaseAccess*, std::uint32_t requestId, MV_ListHandle* recipients, std::string* sender,
                              const char* path);
  // Mails the file context's file under its subject to one address / to
  // the recipients (ids KalXItemId, data KalItem).
  MV_Status (*sendOne)(ZwsMailContext*, const ZwFileContext&, const std::string& address);
  MV_Status (*sendMany)(ZwsMailContext*, const ZwFileContext&, MV_ListHandle recipients);
};
[[nodiscard]] ZwNotifyCalls& ZwNotifyCallsGet();
void ZwNotifyCallsReset();

// What the handlers work with besides the request.
struct ZwNotifyContext {
  BaseAccess* ba = nullptr;  // the daemon's session of the local node
  std::uint16_t localNode = 0;
  const char* password = "";  // the propagation operator's
  const char* ini = "";
  const ZwsConfig* cfg = nullptr;
  ZwsMailContext* mail = nullptr;
  MV_ListHandle tzRules = nullptr;
  // Where the message files are made (a suite path): the installation's tmp
  // directory.
  std::string tmpDir = ZW_TMP_DIR;
};

// A notification file that cannot be written.
inline constexpr MV_Status ZW_NOTIFY_FILE_FAILED = 1;

// Statuses after which a notification is deleted: done, or what it names no
// longer exists.
[[nodiscard]] bool ZwNotifyDeletes(MV_Status st);

[[nodiscard]] MV_Status ZWREQ_Notify(const ZwNotifyContext& c, const KalRequest& rq);
[[nodiscard]] MV_Status ZWREQ_MailMessage(const ZwNotifyContext& c, const KalRequest& rq);
