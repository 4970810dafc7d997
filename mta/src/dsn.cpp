// Delivery status notifications: the report message that a delivery, relay,
// expansion, delay or failure calls for, in the multipart/report form.
#include <initializer_list>

#include "mta/address.h"
#include "mta/create.h"
#include "mta/dbfile.h"
#include "mta/dsncodes.h"
#include "mta/mime.h"
#include "mta/spool.h"
#include "mta/sregex.h"
#include "mta/sysutil.h"

namespace {

// MakeDSN walks these values in a loop and TextOf uses them less one as an index, so they must
// stay consecutive and in the order of kKinds.
enum Kind { kNone = 0, kFailed = 1, kDelivered = 2, kRelayed = 3, kDelayed = 4, kExpanded = 5 };

struct KindText {
  const char* action;  // in the action argument, and the report's action line
  // The control file field with the recipients' extensions. Its suffix must agree with the one
  // MakeMIMEReturnBody picks: a colon for failed and delayed, an exclamation mark for the rest.
  const char* extensions;
  const char* counted;  // nullptr: every value counts
  const char* subject;
};

// By kind, from 1.
constexpr KindText kKinds[] = {
    {"failed", "RCPT-Exts:", "FAILURE", "Mail System Error - Returned Mail"},
    {"delivered", "RCPT-Exts!", "SUCCESS", "Return Receipt"},
    {"relayed", "RCPT-Exts!", nullptr, "Return Receipt - Relayed Mail"},
    {"delayed", "RCPT-Exts:", "FAILURE", "Mail System Temporary Error - Delayed Mail"},
    {"expanded", "RCPT-Exts!", "SUCCESS", "Return Receipt"},
};

// Needs a kind from 1 to 5; kNone would index before the start of the table.
const KindText& TextOf(int kind) { return kKinds[kind - 1]; }

bool Has(const SString& text, const char* word) {
  SString upper(text);
  upper.UpperCase();
  SString w(word);
  w.UpperCase();
  return upper.Index(w) >= 0;
}

// The first group of a case-insensitive match, or empty.
SString Group(const SString& text, const char* pattern) {
  const SPerlRegex re(SString(pattern), "i");
  const SStringList m = re.Match(text);
  return m.Items() >= 2 ? ItemOrEmpty(m, 1) : SString("");
}

// The four lists are parallel, with entry i of each describing part i, so a part has to be pushed
// to all of them together.
void AddPart(SMIME& m, const char* type, const char* subtype, const SString& body) {
  m.partTypes.Push(SString(type));
  m.partSubtypes.Push(SString(subtype));
  m.partEncodings.Push(SString("7bit"));
  m.partBodies.Push(body);
}

// The explanation an installer keeps for a module's error word.
SString Reason(const SString& code) {
  // A code of Mod:Word opens the table named Mod and looks up Word under /Error-Text. The second
  // stored value wins, and the first stands in when it is empty. A refused name or a table that
  // does not open gives an empty string, so the report goes out with a blank line there.
  const SStringList parts = code.SplitExact(SString(":"));
  const SString module = ItemOrEmpty(parts, 0);
  // The module name comes from the control file: it names one table.
  if (!MtaSafePathName(module)) return SString("");
  Sdbfile db(module, 0);
  if (!db.Open(SString("/Error-Text"), 0)) return SString("");
  const SStringList texts = db.Get(ItemOrEmpty(parts, 1));
  const SString second = ItemOrEmpty(texts, 1);
  return second.Length() > 0 ? second : ItemOrEmpty(texts, 0);
}

SString Lines(const SStringList& lines) { return lines.Join(SString("\r\n")) + "\r\n"; }

}  // namespace

// Decides from action and the recipients' extensions whether a report is due, then has MakeHeader,
// MakeMIMEReturnBody and MakeControl build it under a fresh message id, in that order. Returns 1
// when the report is made and also when none is called for; 0 means that one of those three steps
// failed.
int SControl::MakeDSN(SString action, SString text, SStringList* errors) {
  SString reportId = NewMessageID();
  SString code = First(SString("Error:"));
  if (code.Index(' ') >= 0) code = code.Segment(0, code.Index(' '));
  SControl report(reportId);
  if (GetEnv("DoDSN") != "yes") return 1;

  // The loop does not stop at a match, so the highest kind wins: an action holding both failed and
  // expanded ends as kExpanded.
  int kind = kNone;
  for (int k = kFailed; k <= kExpanded; ++k)
    if (Has(action, TextOf(k).action)) kind = k;
  report["Function:"] = SStringList("Account-Handler");
  report["Control-Type:"] = SStringList("Mail");
  report["Priority:"] = SStringList("1");
  report["Error-Msg-Type:"] = SStringList("ReturnMessage");

  int counted = 0;
  SString subject("");
  // One willing recipient is enough. For kFailed, the values NOTIFY=FAILURE and NOTIFY=NEVER give
  // a count of 1 and a report; NOTIFY=SUCCESS alone leaves 0, and so does kNone, which skips this
  // block.
  if (kind != kNone) {
    const SStringList extensions = Get(SString(TextOf(kind).extensions));
    for (int i = 0; i < extensions.Items(); ++i) {
      const SString e = ItemOrEmpty(extensions, i);
      if (Has(e, "NEVER")) continue;
      if (TextOf(kind).counted == nullptr || Has(e, TextOf(kind).counted)) ++counted;
      subject = TextOf(kind).subject;
    }
  }
  if (counted == 0) return 1;

  // MakeHeader and MakeMIMEReturnBody both work on this object, so the boundary must be set before
  // either runs and stay the same between them, or header and body would disagree.
  SMIME mime;
  mime.mime = 1;
  mime.type = "multipart";
  mime.subtype = "report";
  mime.typeParameters = "report-type=delivery-status";
  mime.boundary = CreateMIMEBoundary();

  // An empty path or <> has at most two characters. Reporting on such mail could start an endless
  // exchange of reports, so it ends here as a success.
  const SString returnPath = S821Address(First(SString("User-From:"))).Get();
  if (returnPath.Length() < 3) return 1;  // the null return path
  SString recipient = SString("SMTP ") + returnPath;
  SString sender = SString("Mail Administrator<Postmaster@") + GetEnv("HostName") + ">";
  if (!MakeHeader(recipient, sender, subject, mime, reportId, errors)) return 0;
  if (!MakeMIMEReturnBody(code, mime, text, *this, reportId, kind)) {
    (void)report.RemoveMessage();
    return 0;
  }
  SString encoding("");
  SString unused("");
  if (!MakeControl(recipient, encoding, unused, &report, errors)) {
    (void)report.RemoveMessage();
    return 0;
  }
  return 1;
}

// Appends three parts in the order multipart/report expects: an explanation for people, the
// machine-readable status and the returned message. The fields come from k, the original's control
// file, while reportId names the body file that is written. TextOf is called with kind, so it must
// be 1 to 5.
int SControl::MakeMIMEReturnBody(SString& code, SMIME& report, SString& text, SControl& k, SString& reportId,
                                 int& kind) {
  const SString host = GetEnv("HostName");
  SStringList lines;
  lines.Reset();
  switch (kind) {
    case kFailed: {
      lines.Push("This Message was undeliverable due to the following reason:");
      lines.Push("");
      lines.Push(Reason(code));
      lines.Push(k.Get(SString("Error-Text:")));
      lines.Push("");
      lines.Push(SString("Please reply to Postmaster@") + host);
      lines.Push("if you feel this message to be in error.");
      lines.Push(text);
      lines.Push("");
      break;
    }
    case kDelivered: {
      lines.Push("This Message was delivered to the following recipients:");
      for (const char* key : {"Deliver-To!", "Account-To!", "Module-To!"}) {
        const SStringList to = k.Get(SString(key));
        if (to.Items() == 0) continue;
        lines.Push(to.Join(SString("\r\n")));
        break;
      }
      lines.Push(text);
      break;
    }
    case kRelayed:
      lines.Push("This Message was relayed to a mail server which does not have");
      lines.Push("the ability to return notifications about delivery");
      lines.Push("Host to which this message was relayed:");
      lines.Push(k.Get(SString("Channel-To:")).Join(SString("\r\n")));
      lines.Push(text);
      break;
    case kDelayed:
      lines.Push(SString("This Message is being held at") + host + "due temporary unavailability of resources.");
      lines.Push("Please do not send it again, unless a permanent failure message is returned");
      lines.Push(text);
      break;
    default:
      lines.Push(SString("This Message was expanded for the following recipients at") + host);
      lines.Push("This notification does not mean that it reached its final destination(s).");
      lines.Push("You may get additional notification(s) from the final destination");
      lines.Push(text);
      break;
  }
  AddPart(report, "text", "plain", Lines(lines));

  const SString mailExts = k.First(SString("MAIL-Exts:"));
  SString status = SString("Reporting-MTA: dns;") + host + "\r\n";
  const SString envelope = Group(mailExts, "ENVID=(\\S+)");
  if (envelope.Length() > 0) status += SString("Original-Envelope-ID: ") + envelope + "\r\n";
  status += SString("Received-From-MTA: dns; ") + k.First(SString("Host-From:")) + "\r\n";
  status += SString("Arrival-Date: ") + k.First(SString("Submitted-Date:")) + "\r\n";

  SStringList extensions = k.Get(SString("RCPT-Exts:"));
  if (extensions.Items() == 0) extensions = k.Get(SString("RCPT-Exts!"));
  const char* s = kind == kFailed || kind == kDelayed ? ":" : "!";
  // An unknown account, or a value in one of the six fields below, makes the address a
  // Final-Recipient; otherwise it is given as Remote-Recipient.
  bool targets = Has(k.First(SString("Error:")), "UnknownAccounts");
  for (const char* key : {"Deliver-To:", "Deliver-To!", "Account-To:", "Account-To!", "Module-To:", "Module-To!"})
    targets = targets || k.Get(SString(key)).Items() > 0;
  const SStringList diagnostics = k.Get(SString("Diagnostic-Code:"));
  // Entries with the same index in the extensions, diagnostics and recipient fields belong
  // together, so a skipped recipient still uses up its index.
  for (int i = 0; i < extensions.Items(); ++i) {
    const SString e = ItemOrEmpty(extensions, i);
    if (!Has(e, "FAILURE") || Has(e, "NEVER")) continue;
    const SString original = Group(e, "ORCPT=(\\S+)");
    if (original.Length() > 0) status += SString("Original-Recipient: ") + original + "\r\n";
    // Takes the word after the last space that has one: "local joe" gives joe. A value without a
    // space gives an empty string, since the pattern demands one.
    const auto lastWord = [&](const char* field) {
      return Group(ItemOrEmpty(k.Get(SString(field) + s), i), ".* (\\S+)");
    };
    if (targets) {
      SString final("");
      for (const char* field : {"Deliver-To", "Account-To", "Module-To", "Channel-To"}) {
        final = lastWord(field);
        if (final.Length() > 0) break;
      }
      if (final.Length() > 0) status += SString("Final-Recipient: ") + final + "\r\n";
    } else {
      const SString remote = lastWord("Channel-To");
      if (remote.Length() > 0) status += SString("Remote-Recipient: ") + remote + "\r\n";
    }
    const SString diagnostic = ItemOrEmpty(diagnostics, i);
    if (kind == kFailed && diagnostic.Length() > 0) status += SString("Diagnostic-Code: ") + diagnostic + "\r\n";
    status += SString("Action: ") + TextOf(kind).action + " \r\n";
    if (kind == kFailed) {
      // A diagnostic of " 550 no mailbox" yields 550 and so 5.2.0. The pattern wants white space
      // before the digits; without it the reply is empty, counts as 0 and becomes 5.0.0.
      status += SString("Status: ") + SmtpToDSN(Group(diagnostic, "^\\s+([0-9]+)")) + "\r\n";
      status += SString("Last-Attempt-Date: ") + RFC822Date() + "\r\n";
      status += "\r\n";
    }
  }
  AddPart(report, "message", "delivery-status", SString("\r\n") + status + "\r\n");

  SStringList returned;
  returned.Reset();
  SHeader header(k.GetFilename());
  if (header.Read()) {
    SString fields("");
    fields << header;
    // The last two characters are dropped as the final line break, because Lines adds one after
    // each entry.
    returned.Push(fields.Segment(0, fields.Length() - 2));
  }
  // Without RET=HDRS the body follows the header, set apart by the empty line pushed first. If the
  // body file cannot be read, the header goes back alone.
  if (!Has(mailExts, "RET=HDRS")) {
    const SString body = MapFileRead(messagesDir_ + k.GetFilename() + "-Body");
    if (body.Defined()) {
      returned.Push("");
      returned.Push(body.Segment(0, body.Length() - 2));
    }
  }
  AddPart(report, "message", "rfc822", Lines(returned));

  return MapFileWrite(messagesDir_ + reportId + "-Body", SString(report));
}
