/*
 * Formats the activity lines for sign-on, sign-off and working on behalf, and supplies a fallback
 * set of options for a session that has none. The line functions first turn name and client fields
 * into finished strings, with a placeholder for an empty field, and then hand a small writing
 * function to ActivityLine. That function switches the log level, runs the write and switches
 * back. The fallback options are built once and shared, so callers must treat them as read-only.
 */
#include "sessionlog.h"

#include <cstring>
#include <string>

#include "base/log.h"
#include "clientaddress.h"
#include "caldb/status.h"
#include "textcase.h"
#include "recorddb/db.h"

using namespace kalvor;

namespace {

// Keys not assigned here keep what value-initialisation gives them, so a new key needs a line here
// only when its default differs from that.
CalOptions DefaultOptions() {
  CalOptions o{};
  std::strcpy(o.dbDir, "/users/kalvor/db");
  std::strcpy(o.tmpDir, "/users/kalvor/tmp");
  std::strcpy(o.dbName, "kalvor");
  std::strcpy(o.dbTmpName, "kaltmp");
  std::strcpy(o.lockMgrName, "kalvorlckm");
  std::strcpy(o.tafFile, "/users/kalvor/db/tmp/orvia.taf");
  std::strcpy(o.dbLog, "orvia.log");
  o.pages = 8;
  o.files = 35;
  o.indexPages = 4;
  o.lockWait = -1;
  o.lockTransport = LMC_NETBIOS;
  o.openRepeat = 5;
  o.openSleep = 2;
  o.tafMaxRetry = 100;
  o.monitor = 1;
  o.passwordCompare = 1;
  o.signOnFreeFailures = 3;
  o.signOnDelayMs = 1000;
  o.signOnDelayMaxMs = 30000;
  o.signOnForgetSeconds = 900;
  return o;
}

// A name field as the activity lines show it: `empty` for an empty one.
std::string Name(std::string_view text, const char* empty) { return text.empty() ? empty : std::string(text); }

// The search for the end stops at `width`, so a client field filled to its last byte without a
// terminator is not read past its end. Null and empty both give "NA".
std::string Text(const char* text, std::size_t width) {
  const std::size_t n = text == nullptr ? 0 : ::strnlen(text, width);
  return n == 0 ? "NA" : std::string(text, n);
}

}  // namespace

const CalOptions& SessionOptions(const SessionContext& ctx) {
  static const CalOptions kDefaults = DefaultOptions();
  return ctx.options != nullptr ? *ctx.options : kDefaults;
}

// The callers build their strings beforehand, so that just the write itself runs while module
// logging is on.
void ActivityLine(std::uint32_t logId, const char* op, const std::function<void()>& write) {
  if (const MV_Status st = SetLogLevel(MODULE_LOGGING)) {
    WriteErrLog(logId, st, (std::string(op) + ": SetLogLevel(MODULE_LOGGING)").c_str());
    return;
  }
  write();
  // The line is already written when this switch fails; the failure is logged and nothing is
  // undone.
  if (const MV_Status st = SetLogLevel(MASTER_LOGGING)) {
    WriteErrLog(logId, st, (std::string(op) + ": SetLogLevel(MASTER_LOGGING)").c_str());
  }
}

void SignOffLine(const SessionContext& /*ctx*/, const char* op, XItemId item, const ItemRec* rec) {
  // Stands in for the name when `rec` is null: its empty fields all become "NA", giving "SIGNOFF:
  // NA,NA,NA" followed by the ids from `item`.
  const X400Name empty{};
  const X400Name& n = rec != nullptr ? rec->x400Name : empty;
  const std::string surname = Name(FieldText(n.surname), "NA");
  const std::string given = Name(FieldText(n.givenName), "NA");
  const std::string initials = Name(FieldText(n.initials), "NA");
  ActivityLine(DBOPS_LOG, op, [&]() {
    WriteErrLogFormat(ACTIVITY_LOG, "SIGNOFF: %s,%s,%s (%u,%u)", surname.c_str(), given.c_str(), initials.c_str(),
                      static_cast<unsigned>(item.nodeId), static_cast<unsigned>(item.itemId));
  });
}

void SignOnLine(const SessionContext& ctx, const char* op, const char* title, const ItemRec* rec) {
  const X400Name empty{};
  const X400Name& n = rec != nullptr ? rec->x400Name : empty;
  // Without a record the ids come from an empty XItemId, since this function has no separate item
  // parameter to fall back on.
  const XItemId id = rec != nullptr ? rec->xItemId : XItemId{};
  const std::string surname = Name(FieldText(n.surname), "NA");
  const std::string given = Name(FieldText(n.givenName), "NA");
  const std::string initials = Name(FieldText(n.initials), "NA");
  const std::string name = Text(ctx.clientName, sizeof ctx.clientName);
  const std::string version = Text(ctx.clientVersion, sizeof ctx.clientVersion);
  const std::string kalapi = Text(ctx.clientKalapiVersion, sizeof ctx.clientKalapiVersion);
  const std::string other = Text(ctx.clientOther, sizeof ctx.clientOther);
  std::string host;
  std::string dotted;
  (void)ClientAddressTextGet(ctx, &host, &dotted);  // always 0
  // Both texts start empty, so an address or host name that was not filled in shows as "NA".
  if (host.empty()) host = "NA";
  if (dotted.empty()) dotted = "NA";
  ActivityLine(DBOPS_LOG, op, [&]() {
    WriteErrLogFormat(
        ACTIVITY_LOG,
        "%s: %s,%s,%s (%u,%u)\nCLIENT: Name = \"%s\"\n        Version = \"%s\"\n        KalapiVersion "
        "= \"%s\"\n        Other = \"%s\"\n        From = \"%s\" (%s)",
        title, surname.c_str(), given.c_str(), initials.c_str(), static_cast<unsigned>(id.nodeId),
        static_cast<unsigned>(id.itemId), name.c_str(), version.c_str(), kalapi.c_str(), other.c_str(),
        host.c_str(), dotted.c_str());
  });
}

void WorkOnBehalfLine(const SessionContext& /*ctx*/, const char* op, bool allowed, const ItemRec& by,
                      const ItemRec& target) {
  // The placeholder is lower-case "na" here, unlike the "NA" of the sign-on and sign-off lines;
  // whoever searches the log must allow for both.
  const auto names = [](const ItemRec& r) {
    return Name(FieldText(r.x400Name.surname), "na") + "," + Name(FieldText(r.x400Name.givenName), "na") + "," +
           Name(FieldText(r.x400Name.initials), "na");
  };
  const std::string byNames = names(by);
  const std::string forNames = names(target);
  ActivityLine(DBOPS_LOG, op, [&]() {
    WriteErrLogFormat(ACTIVITY_LOG, "%s\n                by  %s (%u,%u)\n                for %s (%u,%u)",
                      allowed ? "WORKONBEHALFOF: SUCCESSFUL" : "WORKONBEHALFOF: PERMISSION DENIED",
                      byNames.c_str(), static_cast<unsigned>(by.xItemId.nodeId),
                      static_cast<unsigned>(by.xItemId.itemId), forNames.c_str(),
                      static_cast<unsigned>(target.xItemId.nodeId), static_cast<unsigned>(target.xItemId.itemId));
  });
}
