// The mail operations: the backend chosen at start-up, its connected marker,
// the Unix mail program that every send starts, and the Maildir that incoming
// mail is read from.
#include "zws_mail.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/log.h"
#include "base/ntsys.h"
#include "base/profile.h"
#include "protocol/trn.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): posix_spawn hands it on

namespace {

// MailDisconnect resets the field to 0, so a context counts as connected only while it holds
// exactly this value.
constexpr std::uint32_t kConnectedMarker = 0x5A57534Du;
// Counted from zero: UnixSendMailMessage steps over eight separators to reach it.
constexpr std::size_t kEmailPart = 8;            // the e-mail address is the ninth part
constexpr std::size_t kMaxEmailLength = 129;     // of the ninth part
constexpr std::size_t kMaxArgumentLength = 130;  // of an address handed to the mail program
// Both limits are in seconds; ZwsMailerBackoff doubles from the first up to the second.
constexpr int kFirstBackoff = 60;
constexpr int kMaxBackoff = 1800;

// Closes a descriptor when it goes.
struct Fd {
  // A negative value means there is nothing to close, which also covers an open() that failed.
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  // Copying is barred because two owners would close the same descriptor number twice, and the
  // second close could hit a file opened in between.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A field filled to its full width may have no terminator, so strnlen stops at the width instead
// of reading on into the next member.
std::string Field(const char* text, std::size_t width) { return {text, ::strnlen(text, width)}; }

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  std::copy_if(text.begin(), text.end(), std::back_inserter(out), [](char c) { return c != '\r' && c != '\n'; });
  return out;
}

// Notes one failure of the mail program and when it may run again.
void NoteMailerFailure(ZwsMailContext* mail) {
  // The count goes up before the wait is worked out, so the first failure asks for
  // ZwsMailerBackoff(1), which is 60 seconds.
  ++mail->mailerFailures;
  const int wait = ZwsMailerBackoff(mail->mailerFailures);
  // The steady clock keeps the wait right when the system time is changed; SpawnMailerProcess
  // compares against the same clock.
  mail->mailerRetryAt = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  WriteErrLogFormat(ZWS_LOG,
                    "The mail program failed %d time(s) in a row; the mail stays queued, next try in %d seconds",
                    mail->mailerFailures, wait);
}

// --- Reading a message ------------------------------------------------------------

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // The callers test for >= 0, so -1 marks a character that is no hex digit.
  return -1;
}

// With header set, an underscore stands for a space, as in Q encoded words; in a body it stays an
// underscore. When the result is false, *out may hold the part decoded so far.
bool QuotedPrintableDecode(std::string_view text, bool header, std::string* out) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_' && header) {
      out->push_back(' ');
    } else if (c != '=') {
      out->push_back(c);
    } else if (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) {
      // A soft line break.
      i += text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n' ? 2 : 1;
    } else if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      // For "=3D" this gives 3 * 16 + 13 = 61, the equals sign itself.
      out->push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      // Together with the loop's own ++i this passes all three characters of the escape.
      i += 2;
    } else {
      // An equals sign at the very end, or one followed by neither a line break nor two hex
      // digits, makes the whole text invalid.
      return false;
    }
  }
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: tolower is undefined for the negative values that bytes
  // above 0x7F can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The result is a view into the caller's text, so that text must outlive it. A carriage return is
// taken off the end only.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A header value with its encoded words (=?charset?B|Q?text?=) decoded to
// their bytes; blanks between two encoded words go.
std::string DecodeHeader(std::string_view value) {
  std::string out;
  // Blanks are held back here until the next piece is known, because only that decides whether
  // they are kept or dropped.
  std::string pendingBlank;
  bool lastEncoded = false;
  std::size_t i = 0;
  while (i < value.size()) {
    if (value.compare(i, 2, "=?") == 0) {
      // For "=?utf-8?Q?a_b?=" q1 is 7, q2 is 9 and end is 13, so the text is the three characters
      // from 10 on. A search that fails passes npos down the chain, and the last test catches it.
      const std::size_t q1 = value.find('?', i + 2);
      const std::size_t q2 = q1 == std::string_view::npos ? q1 : value.find('?', q1 + 1);
      const std::size_t end = q2 == std::string_view::npos ? q2 : value.find("?=", q2 + 1);
      // The encoding must be a single letter, hence q2 exactly two past q1. The charset is not
      // looked at, so the decoded bytes stay in whatever charset the sender used.
      if (end != std::string_view::npos && q2 == q1 + 2) {
        const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(value[q1 + 1])));
        const std::string_view text = value.substr(q2 + 1, end - q2 - 1);
        std::string bytes;
        // When decoding fails, control drops to the plain copy below and the word appears in the
        // result as it was written.
        if ((kind == 'B' && ZwsBase64Decode(text, &bytes)) ||
            (kind == 'Q' && QuotedPrintableDecode(text, true, &bytes))) {
          // Blanks after ordinary text are kept; those between two encoded words are only
          // separators and are dropped.
          if (!lastEncoded) out += pendingBlank;
          pendingBlank.clear();
          out += bytes;
          lastEncoded = true;
          // Continues behind the closing "?=", which is two characters long.
          i = end + 2;
          continue;
        }
      }
    }
    if (value[i] == ' ' || value[i] == '\t') {
      pendingBlank.push_back(value[i]);
    } else {
      out += pendingBlank;
      pendingBlank.clear();
      out.push_back(value[i]);
      // Only a visible character ends a run of encoded words; a blank leaves the flag alone, since
      // another encoded word may follow it.
      lastEncoded = false;
    }
    ++i;
  }
  return out + pendingBlank;
}

struct Message {
  std::string subject;
  std::string body;
};

// Splits a message into its headers and body and decodes the body by its
// transfer encoding. False for a message this backend cannot take apart
// (multipart, an unknown or broken encoding).
bool DecodeMessage(const std::string& raw, Message* msg) {
  std::size_t pos = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  while (pos < raw.size()) {
    std::size_t eol = raw.find('\n', pos);
    // The last line may lack its newline; it then runs to the end of the text.
    if (eol == std::string::npos) eol = raw.size();
    std::string_view line(raw.data() + pos, eol - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // After such a last line pos is one past the size, which is why the body is cut out only after
    // a check of pos.
    pos = eol + 1;
    // The first empty line ends the headers and leaves pos at the start of the body.
    if (line.empty()) break;
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      // The leading blank of the continuation is kept, so the words on either side of the fold
      // stay apart.
      headers.back().second += std::string(line);  // a folded line
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    // Names are stored in lower case so that the comparisons below work for any spelling, such as
    // "SUBJECT". The value is copied with its blanks and trimmed where it is used.
    headers.emplace_back(Lower(Trim(line.substr(0, colon))), std::string(line.substr(colon + 1)));
  }
  const std::string body = pos < raw.size() ? raw.substr(pos) : std::string();
  // Applies when the message names no transfer encoding, as MIME prescribes.
  std::string encoding = "7bit";
  for (const auto& [name, value] : headers) {
    // The subject is filled in before the body is decoded, so a body that fails still leaves the
    // caller a subject to record. If a header occurs twice, the last one counts.
    if (name == "subject") msg->subject = DecodeHeader(Trim(value));
    if (name == "content-transfer-encoding") encoding = Lower(Trim(value));
    if (name == "content-type" && Lower(Trim(value)).rfind("multipart/", 0) == 0) return false;
  }
  if (encoding == "base64") return ZwsBase64Decode(body, &msg->body);
  if (encoding == "quoted-printable") return QuotedPrintableDecode(body, false, &msg->body);
  if (encoding == "7bit" || encoding == "8bit" || encoding == "binary") {
    msg->body = body;
    return true;
  }
  return false;
}

// The delivery order of a Maildir file name ("<seconds>.M<micro>P<pid>...").
struct MaildirEntry {
  unsigned long long seconds = 0;
  unsigned long long micro = 0;
  std::string name;
  std::filesystem::path path;
  // The times are compared as numbers, so M9 sorts before M10, which a comparison of the names as
  // text would reverse. The name settles ties and keeps the order definite.
  bool operator<(const MaildirEntry& o) const {
    return std::tie(seconds, micro, name) < std::tie(o.seconds, o.micro, o.name);
  }
};

MaildirEntry EntryOf(const std::filesystem::path& path) {
  MaildirEntry e;
  e.path = path;
  e.name = path.filename().string();
  const char* p = e.name.c_str();
  char* end = nullptr;
  // A name that does not start with digits gives 0 and so sorts ahead of the timed ones.
  e.seconds = std::strtoull(p, &end, 10);
  // For "100.M25P7" the first number ends at the dot, and 25 is read from behind the M. Names of
  // another form keep micro at 0 and are ordered by seconds and then by name.
  if (end != nullptr && end[0] == '.' && end[1] == 'M') e.micro = std::strtoull(end + 2, nullptr, 10);
  return e;
}

// The oldest regular file of dir; false when there is none. *failed is set
// when the directory cannot be listed.
bool OldestIn(const std::filesystem::path& dir, MaildirEntry* out, bool* failed) {
  std::error_code ec;
  std::vector<MaildirEntry> entries;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    *failed = true;
    return false;
  }
  for (const auto& de : it) {
    // Names that begin with a dot are not messages in a Maildir.
    if (de.path().filename().string().front() == '.') continue;
    std::error_code fe;
    // With the error code overload, an entry that cannot be examined, for example because it has
    // just vanished, is passed over rather than throwing.
    if (de.is_regular_file(fe)) entries.push_back(EntryOf(de.path()));
  }
  // *failed stays untouched here, which lets the caller tell an empty directory from one it cannot
  // list.
  if (entries.empty()) return false;
  *out = *std::min_element(entries.begin(), entries.end());
  return true;
}

}  // namespace

// --- Set-up and the connected marker ---------------------------------------------

void FillInOMStuff(ZwsMailContext* mail, const ZwsConfig& cfg, const char* ini) {
  *mail = ZwsMailContext{};
  // unixmail wins when both switches are set, and OpenMail is what remains when neither is.
  mail->backend = cfg.unixmail ? ZwsMailBackend::kUnixMail
                  : cfg.mapi   ? ZwsMailBackend::kMapi
                               : ZwsMailBackend::kOpenMail;
  mail->unixmailpath = cfg.unixmailpath;
  NtSysUtsname u{};
  // The node name doubles as the default for mailhost, so without a configured host the two
  // compare equal below and otherHost stays false.
  const std::string local = nt_sys_uname(&u) == 1 ? u.nodename : "";
  char host[100] = {};
  if (MV_Status st = MV_GetProfileStr(ini, cfg.section.c_str(), "mailhost", host, sizeof host, local.c_str());
      st != 0 && IsProfileError(st))
    WriteErrLog(ZWS_LOG, st, "FillInOMStuff: MV_GetProfileStr(hostname)");
  mail->mailhost = host;
  // Decides whether ZwsMailerArgv adds the -H option.
  mail->otherHost = mail->mailhost != local;
  WriteErrLogFormat(ZWS_LOG, "omhost: <%s>, local host <%s>", mail->mailhost.c_str(), local.c_str());
  if (mail->backend == ZwsMailBackend::kUnixMail) {
    // An empty maildir is allowed: sending still works, and GetNextMailMessage then reports that
    // there is no mail.
    mail->maildir = cfg.maildir;
    if (!mail->maildir.empty()) {
      mail->version = ZWS_MAILDIR_VERSION;
      WriteErrLogFormat(ZWS_LOG, "Reading mail from the Maildir <%s>", mail->maildir.c_str());
    }
  }
  // Must come after the Maildir branch, which may have replaced the version.
  mail->versionB02 = mail->version.rfind("B.02", 0) == 0;
  // Address building elsewhere goes through this hook, so the form of an address follows the
  // backend chosen here.
  ZwFileCallsGet().mailAddressBuild = ZwsBackendAddressBuild;
}

// No session is opened; only the marker is set. A second call logs a warning and still returns 0,
// so callers cannot detect it from the status.
MV_Status ConnectAndSignOn(ZwsMailContext* mail) {
  if (mail->backend == ZwsMailBackend::kOpenMail) return 0;
  if (mail->connected == kConnectedMarker)
    WriteErrLogFormat(MASTER_LOG, mail->backend == ZwsMailBackend::kUnixMail
                                      ? "Warning!  Attempt to Connect when already connected."
                                      : "Warning! Attempt to connect when already connected.");
  mail->connected = kConnectedMarker;
  return 0;
}

// The marker is cleared even when the warning was logged, so the context ends up disconnected in
// either case.
void MailDisconnect(ZwsMailContext* mail) {
  if (mail->backend == ZwsMailBackend::kOpenMail) return;
  if (mail->connected != kConnectedMarker)
    WriteErrLogFormat(MASTER_LOG, mail->backend == ZwsMailBackend::kUnixMail
                                      ? "Warning!  Attempt to Disconnect when not connected."
                                      : "Warning! Attempt to disconnect when not connected.");
  mail->connected = 0;
}

// False for versions that begin with "A" or "B.01"; anything else, an empty version included,
// passes. "B.02.10" returns true and also sets versionB02, which is refreshed here from the
// current version.
bool OpenMailVersionCheck(ZwsMailContext* mail) {
  const std::string& v = mail->version;
  const bool sender = !(v.rfind('A', 0) == 0 || v.rfind("B.01", 0) == 0);
  mail->versionB02 = v.rfind("B.02", 0) == 0;
  WriteErrLogFormat(ZWS_LOG, "OpenMail version %s", v.c_str());
  if (!sender)
    WriteErrLogFormat(ZWS_LOG, "This OpenMail version does not support Kalvor sending mail in the name of sender");
  return sender;
}

// Without a file context there is nowhere to put a message, so this overload just reports an empty
// mailbox.
MV_Status GetAndProcessMail(ZwsMailContext*) { return ZWS_NO_MAIL; }

// Fetches one message into fc->fileName, processes it and then deletes it. A processing error
// other than TRN_CONNECT_FAILED still ends in deletion and a return of 0, so a bad message is not
// taken up again.
MV_Status GetAndProcessMail(ZwsMailContext* mail, ZwFileContext* fc, ZwsLocalTable* table) {
  MV_Status st = GetNextMailMessage(mail, fc->fileName, 0);
  if (st == ZWS_NO_MAIL) return st;
  if (st != 0) {
    WriteErrLog(ZWS_LOG, st, "GetAndProcessMail: GetNextMailMessage");
    return st;
  }
  st = ProcessTransactionFile(fc, table);
  // Returning before the delete leaves the message in cur/, where the next GetNextMailMessage
  // looks first, so the transaction is tried again.
  if (st == TRN_CONNECT_FAILED) {
    WriteErrLog(ZWS_LOG, st, "GetAndProcessMail: ProcessTransactionFile");
    return st;
  }
  // The label tells in the log which outcome led to the delete: (3) for success, (2) for another
  // processing error, no number for a missing handler.
  const char* step = "GetAndProcessMail: DeleteNextMailMessage (3)";
  if (st == ZWS_NO_HANDLER) {
    WriteErrLog(ZWS_LOG, st, "Bad transaction file received with subject:");
    WriteErrLog(ZWS_LOG, st, mail->subject.c_str());
    step = "GetAndProcessMail: DeleteNextMailMessage";
  } else if (st != 0) {
    step = "GetAndProcessMail: DeleteNextMailMessage (2)";
  }
  if (MV_Status d = DeleteNextMailMessage(mail); d != 0) {
    WriteErrLog(ZWS_LOG, d, "Could not delete mail message - check for mail data file corruption");
    WriteErrLog(ZWS_LOG, d, step);
    return d;
  }
  return 0;
}

// These sign-on steps and the recipient check have nothing to do here; they succeed without
// looking at their arguments.
MV_Status SignOnOnly(ZwsMailContext*, const ZwFileContext&) { return 0; }
void MailSignOff(ZwsMailContext*) {}
MV_Status SignOnAsDesignate(ZwsMailContext*, const ZwFileContext&, const KalItem&) { return 0; }
MV_Status SignOnAsSender(ZwsMailContext*, const ZwFileContext&, const KalItem&) { return 0; }
MV_Status CheckRecipient(const std::string&, ZwsMailContext*) { return 0; }

// --- Reading -------------------------------------------------------------------------

MV_Status GetNextMailMessage(ZwsMailContext* mail, const std::string& fileName, std::uint32_t /*flags*/) {
  if (mail->backend != ZwsMailBackend::kUnixMail || mail->maildir.empty()) return ZWS_NO_MAIL;
  const std::filesystem::path root(mail->maildir);
  MaildirEntry e;
  bool failed = false;
  // A message taken before and not deleted (its handler did not finish, or
  // the daemon stopped) comes before the new ones.
  const bool found = OldestIn(root / "cur", &e, &failed) || OldestIn(root / "new", &e, &failed);
  // Tested before found, so a cur/ that cannot be listed is reported even when new/ did supply a
  // message.
  if (failed) {
    WriteErrLogFormat(ZWS_LOG, "GetNextMailMessage: the Maildir <%s> cannot be read", mail->maildir.c_str());
    return ZWS_MAIL_STORE_FAILED;
  }
  if (!found) return ZWS_NO_MAIL;
  // Moving the file to cur/ before it is read marks it as taken, so it is found again after a
  // stop. The suffix ":2," is the Maildir form for a message without flags; the leading time
  // stays, and with it the order.
  if (e.path.parent_path().filename() == "new") {
    const std::filesystem::path cur = root / "cur" / (e.name + ":2,");
    std::error_code ec;
    std::filesystem::rename(e.path, cur, ec);
    if (ec) {
      WriteErrLogFormat(ZWS_LOG, "GetNextMailMessage: cannot move <%s> to cur/: %s", e.path.c_str(),
                        ec.message().c_str());
      return ZWS_MAIL_STORE_FAILED;
    }
    e.path = cur;
  }
  // Set before the file is read, so after a read or decoding error DeleteNextMailMessage still
  // knows which file is meant.
  mail->taken = e.path.string();
  std::ifstream in(e.path, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that did not open has its fail bit set without the end-of-file bit, which this test
  // picks up.
  if (!in.good() && !in.eof()) {
    WriteErrLogFormat(ZWS_LOG, "GetNextMailMessage: cannot read <%s>", mail->taken.c_str());
    return ZWS_MAIL_STORE_FAILED;
  }
  Message msg;
  if (!DecodeMessage(raw, &msg)) {
    mail->subject = WithoutLineBreaks(msg.subject);
    WriteErrLogFormat(ZWS_LOG, "GetNextMailMessage: the message <%s> cannot be decoded", mail->taken.c_str());
    return ZWS_MAIL_BAD_MESSAGE_A;
  }
  // An encoded word can decode to line breaks; without them the subject stays on one line in the
  // log.
  mail->subject = WithoutLineBreaks(msg.subject);
  // O_NOFOLLOW makes the open fail if the last part of the name is a symbolic link, a newly
  // created file is for the owner only, and O_CLOEXEC keeps the descriptor out of the mail
  // program.
  Fd out(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  std::size_t done = 0;
  // write() may take only part of the data, so the loop carries on from done until the whole body
  // is out. An interrupted call is repeated.
  while (out.fd >= 0 && done < msg.body.size()) {
    const ssize_t n = ::write(out.fd, msg.body.data() + done, msg.body.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // An empty body skips the loop with done equal to its size, so it leaves an empty file and
  // counts as success.
  if (out.fd < 0 || done != msg.body.size()) {
    WriteErrLogFormat(ZWS_LOG, "GetNextMailMessage: cannot write <%s>", fileName.c_str());
    return ZWS_MAIL_STORE_FAILED;
  }
  return 0;
}

MV_Status DeleteNextMailMessage(ZwsMailContext* mail) {
  // With nothing taken the call succeeds, so a repeated delete does no harm.
  if (mail->taken.empty()) return 0;
  std::error_code ec;
  // A file that is already gone is no error for remove(), and the message then counts as deleted.
  std::filesystem::remove(mail->taken, ec);
  if (ec) {
    WriteErrLogFormat(ZWS_LOG, "DeleteNextMailMessage: cannot remove <%s>: %s", mail->taken.c_str(),
                      ec.message().c_str());
    return ZWS_MAIL_STORE_FAILED;
  }
  // Cleared only after success, so a failed delete can be repeated for the same file.
  mail->taken.clear();
  return 0;
}

// --- Addresses -------------------------------------------------------------------

void MailAddressBuild(const KalX400Name& personal, const KalX400Address& org, std::string* address) {
  std::string out;
  // Empty fields get their separator too, so every field keeps its position: a surname and
  // initials without a given name have two separators between them. Only separators at the very
  // end are stripped afterwards.
  auto add = [&out](const char* text, std::size_t width) {
    out += Field(text, width);
    out.push_back(ZW_ADDRESS_SEPARATOR);
  };
  add(personal.surname, sizeof personal.surname);
  add(personal.givenName, sizeof personal.givenName);
  add(personal.initials, sizeof personal.initials);
  add(personal.generation, sizeof personal.generation);
  for (const auto& unit : org.orgUnit) add(unit, sizeof unit);
  add(org.organisation, sizeof org.organisation);
  add(org.country, sizeof org.country);
  add(org.admd, sizeof org.admd);
  add(org.prmd, sizeof org.prmd);
  while (!out.empty() && out.back() == ZW_ADDRESS_SEPARATOR) out.pop_back();
  *address = std::move(out);
}

// Without a mail context, or with another backend, the address comes out empty rather than keeping
// its old content.
void ZwsBackendAddressBuild(ZwsMailContext* mail, const KalX400Name& personal, const KalX400Address& org,
                            std::string* address) {
  if (mail != nullptr && mail->backend == ZwsMailBackend::kUnixMail) {
    MailAddressBuild(personal, org, address);
  } else {
    address->clear();
  }
}

// A leading dash could be read as an option by the mail program. Blanks, control characters and
// DEL are refused as well, which covers line breaks.
bool ZwsMailAddressUsable(std::string_view address) {
  if (address.empty() || address.front() == '-') return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the test below; as
    // unsigned values they pass.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

// Gives 60, 120, 240, 480 and 960 seconds for one to five failures. The sixth would be 1920 and is
// cut to 1800. The loop stops once the limit is reached, so a large count cannot overflow wait.
int ZwsMailerBackoff(int failures) {
  int wait = kFirstBackoff;
  for (int i = 1; i < failures && wait < kMaxBackoff; ++i) wait *= 2;
  return std::min(wait, kMaxBackoff);
}

// --- Sending ---------------------------------------------------------------------

ZwsMailSend ZwsMailSendOf(const ZwFileContext& fc) {
  return {fc.fileName, Field(fc.subject.data(), fc.subject.size()), Field(fc.omfrom.data(), fc.omfrom.size())};
}

// For the other backends this returns 0 without sending anything.
MV_Status SendMailMessage(ZwsMailContext* mail, const ZwFileContext& fc, const std::string& address) {
  if (mail->backend != ZwsMailBackend::kUnixMail) return 0;
  return UnixSendMailMessage(mail, ZwsMailSendOf(fc), address);
}

MV_Status SendMailMessageToMany(ZwsMailContext* mail, const ZwFileContext& fc, MV_ListHandle items) {
  if (mail->backend != ZwsMailBackend::kUnixMail) return 0;
  return UnixSendMailMessageToMany(mail, ZwsMailSendOf(fc), items);
}

// A missing or refused address is logged and returns 0; only a failure from SpawnMailerProcess
// reaches the caller as an error.
MV_Status UnixSendMailMessage(ZwsMailContext* mail, const ZwsMailSend& send, const std::string& address) {
  std::size_t start = 0;
  // Each round moves start behind one more separator. If they run out early, start becomes npos,
  // which ends the loop and is reported below.
  for (std::size_t part = 0; part < kEmailPart && start != std::string::npos; ++part) {
    const std::size_t sep = address.find(ZW_ADDRESS_SEPARATOR, start);
    start = sep == std::string::npos ? sep : sep + 1;
  }
  if (start == std::string::npos) {
    WriteErrLogFormat(ZWS_LOG,
                      "UnixSendMailMessage: Errcode %d: OpenMail address [%s] doesn't include an E-mail address.",
                      static_cast<int>(ZWS_MAIL_NO_EMAIL_PART), address.c_str());
    return 0;
  }
  // When no separator follows, the length is larger than what is left, and substr then takes the
  // rest of the address.
  const std::string email = address.substr(start, address.find(ZW_ADDRESS_SEPARATOR, start) - start);
  // An address the mail program could take for an option, or that is longer
  // than the field it came from, is never handed on (a cut address could
  // reach someone else).
  if (!ZwsMailAddressUsable(email) || email.size() > kMaxEmailLength) {
    WriteErrLogFormat(ZWS_LOG, "UnixSendMailMessage: the e-mail address [%s] is refused; nothing is sent",
                      WithoutLineBreaks(email).c_str());
    return 0;
  }
  if (MV_Status st = SpawnMailerProcess(mail, send, mail->unixmailpath, {"postmail", "-oitrue", email}); st != 0) {
    WriteErrLog(ZWS_LOG, st, "UnixSendMailMessage: Sending child process failed.");
    return st;
  }
  return 0;
}

// Starts the mail program once for all usable recipients. An empty list is an error, while a list
// whose entries were all skipped returns 0.
MV_Status UnixSendMailMessageToMany(ZwsMailContext* mail, const ZwsMailSend& send, MV_ListHandle items) {
  std::vector<std::string> args{"postmail"};
  KalXItemId id{};
  KalItem item{};
  MV_Status st = MV_ListGetFirst(items, &id, &item);
  if (st != 0) {
    WriteErrLog(ZWS_LOG, ZWS_MAIL_NO_RECIPIENTS,
                "UnixSendMailMessageToMany: MV_ListGetFirst on items returned [done]");
    return ZWS_MAIL_NO_RECIPIENTS;
  }
  for (; st == 0; st = MV_ListGetNext(items, &id, &item)) {
    // A mismatch is only logged; the item is still used as a recipient.
    if (id.itemId != item.xItemId.itemId || id.nodeId != item.xItemId.nodeId)
      WriteErrLogFormat(
          ZWS_LOG,
          "Internal error while scanning list in UnixSendMailMessageToMany\nA list ID doesn't equal the "
          "ItemKey in the list's data field");
    // In this list the e-mail address sits in the organisation field, not in a part of a built
    // address.
    const std::string email = Field(item.x400Address.organisation, sizeof item.x400Address.organisation);
    const std::string surname = Field(item.x400Name.surname, sizeof item.x400Name.surname);
    // An unusable entry is skipped on its own, so the other recipients still get the mail.
    if (email.empty()) {
      WriteErrLogFormat(ZWS_LOG, "Item: (%s) has no mail address", surname.c_str());
    } else if (!ZwsMailAddressUsable(email) || email.size() > kMaxArgumentLength) {
      WriteErrLogFormat(ZWS_LOG, "Item: (%s) has the mail address [%s], which is refused", surname.c_str(),
                        WithoutLineBreaks(email).c_str());
    } else {
      args.push_back(email);
    }
  }
  // The loop ends on any nonzero status. Only MV_LIST_END means the list was read completely;
  // after anything else nothing is sent, not even to those already collected.
  if (st != MV_LIST_END) {
    WriteErrLog(ZWS_LOG, ZWS_ARGV_FAILED, "UnixSendMailMessageToMany: Error while creating argv[]");
    return ZWS_ARGV_FAILED;
  }
  // Only the program name is in args, so no recipient was accepted.
  if (args.size() == 1) {
    WriteErrLogFormat(ZWS_LOG, "No mail recipients! Will not send mail");
    return 0;
  }
  if (MV_Status s = SpawnMailerProcess(mail, send, mail->unixmailpath, args); s != 0) {
    WriteErrLog(ZWS_LOG, s, "UnixSendMailMessageToMany: Spawning child process failed.");
    return s;
  }
  return 0;
}

// args holds the program name first and then what goes last. {"postmail", "-oitrue", X} becomes
// postmail -S subject -f sender -oitrue X, with -H and the host before -oitrue when the mail host
// is another machine.
std::vector<std::string> ZwsMailerArgv(const ZwsMailContext& mail, const ZwsMailSend& send,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv{args.empty() ? std::string("postmail") : args.front(), "-S",
                                WithoutLineBreaks(send.subject), "-f", send.omfrom};
  if (mail.otherHost) {
    argv.emplace_back("-H");
    argv.push_back(mail.mailhost);
  }
  if (args.size() > 1) argv.insert(argv.end(), args.begin() + 1, args.end());
  return argv;
}

// Runs the mail program with the file as its standard input and waits for it to end. Failures to
// start it or of the program itself begin a waiting time, during which further calls return at
// once.
MV_Status SpawnMailerProcess(ZwsMailContext* mail, const ZwsMailSend& send, const std::string& programDir,
                             const std::vector<std::string>& args) {
  // This early return does not count as a new failure; otherwise each attempt during the wait
  // would lengthen it.
  if (mail->mailerFailures > 0 && std::chrono::steady_clock::now() < mail->mailerRetryAt) {
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(mail->mailerRetryAt - std::chrono::steady_clock::now());
    // The cast cuts off fractions, so one is added: 0.4 seconds left is shown as 1, not 0.
    WriteErrLogFormat(ZWS_LOG,
                      "Warning: the mail program failed before; the mail stays queued, next try in %ld seconds",
                      static_cast<long>(left.count()) + 1);
    return ZWS_MAILER_FAILED;
  }
  if (mail->binaryData)
    WriteErrLogFormat(ZWS_LOG, "Warning: The message about to be mailed may contain binary data");
  // The host is checked only when it will be passed on. This return and the one for an unopened
  // file leave the failure count alone, since the mail program was not started.
  if (!ZwsMailAddressUsable(send.omfrom) || (mail->otherHost && !ZwsMailAddressUsable(mail->mailhost))) {
    WriteErrLogFormat(ZWS_LOG, "SpawnMailerProcess: the sender [%s] or the mail host [%s] is not usable",
                      WithoutLineBreaks(send.omfrom).c_str(), WithoutLineBreaks(mail->mailhost).c_str());
    return ZWS_ARGV_FAILED;
  }
  const std::vector<std::string> argv = ZwsMailerArgv(*mail, send, args);
  const std::string path = programDir + "/" + argv.front();
  // Used only for the log. The brackets show where each argument begins and ends; the program
  // itself gets the separate strings of argv, with no shell in between.
  std::string shown = path;
  for (std::size_t i = 1; i < argv.size(); ++i) shown += " [" + argv[i] + "]";

  // The child sees this file only as its standard input: the dup2 action below makes a copy
  // without the close-on-exec flag.
  Fd in(::open(send.fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) {
    WriteErrLogFormat(ZWS_LOG, "Command: %s", shown.c_str());
    WriteErrLog(ZWS_LOG, ZWS_FILE_OPEN_FAILED, "SpawnMailerProcess: zvx_CreateFile");
    return ZWS_FILE_OPEN_FAILED;
  }
  std::vector<char*> cargv;
  // The pointers refer to the strings in argv, which must stay unchanged until the spawn is done.
  // The extra place is for the null pointer that ends the list.
  cargv.reserve(argv.size() + 1);
  for (const std::string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));  // NOLINT: posix_spawn's type
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.fd, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawn returns the error number itself rather than setting errno, and it takes path as
  // given, without searching PATH.
  const int err = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  MV_Status st = 0;
  const char* text = nullptr;
  if (err != 0) {
    st = ZWS_MAILER_SPAWN_FAIL;
    text = "SpawnMailerProcess: Can't spawn mailer program";
  } else {
    int status = 0;
    pid_t w = -1;
    // Blocks until the mail program ends and also collects the child, which would otherwise remain
    // as a zombie. A signal to the daemon only repeats the wait.
    do {
      w = ::waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    if (w != pid) {
      st = ZWS_MAILER_EXIT_UNKNOWN;
      text = "SpawnMailerProces: Can't get exit code of mailer program";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // Covers both a nonzero exit code and an end by a signal.
      st = ZWS_MAILER_FAILED;
      text = "SpawnMailerProces: mail program failed";
    }
  }
  if (st != 0) {
    WriteErrLogFormat(ZWS_LOG, "Command: %s", shown.c_str());
    WriteErrLog(ZWS_LOG, st, text);
    NoteMailerFailure(mail);
    return st;
  }
  if (mail->mailerFailures > 0)
    WriteErrLogFormat(ZWS_LOG, "The mail program works again after %d failure(s)", mail->mailerFailures);
  // Zero alone opens the gate at the top again; mailerRetryAt may keep its old value because it is
  // only looked at after a failure.
  mail->mailerFailures = 0;
  return 0;
}

// --- Base64 ------------------------------------------------------------------------

namespace {
// The position of a character is its six-bit value, from A as 0 to / as 63; the encoder indexes it
// and the decoder searches it.
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// The longest line MIME allows. It must stay a multiple of 4, because the encoder compares for
// equality after adding whole groups.
constexpr std::size_t kBase64Line = 76;
}  // namespace

std::string ZwsBase64Encode(std::string_view bytes) {
  std::string out;
  std::size_t lineLength = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    // Missing bytes of the last group count as zero. A single "M" (0x4D) gives 0x4D0000, whose
    // first two six-bit values are 19 and 16, so the result is "TQ==".
    for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    // The break is added only when another group follows, so the output does not end with one.
    if (lineLength == kBase64Line) {
      out += "\r\n";
      lineLength = 0;
    }
    // n bytes fill n + 1 characters; the rest of the group becomes padding.
    for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kBase64[(v >> (18 - 6 * k)) & 0x3F] : '=');
    lineLength += 4;
  }
  return out;
}

// Line breaks and blanks may stand anywhere. Any other character outside the alphabet, or data
// after padding, makes the result false, and *bytes may then hold the part decoded so far.
bool ZwsBase64Decode(std::string_view text, std::string* bytes) {
  bytes->clear();
  std::uint32_t v = 0;
  int bits = 0;
  int pad = 0;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    const std::size_t idx = kBase64.find(c);
    if (idx == std::string_view::npos || pad > 0) return false;
    // Old bits fall off the top of v, which does no harm: fewer than eight unread bits are kept,
    // and they are at the bottom.
    v = (v << 6) | static_cast<std::uint32_t>(idx);
    bits += 6;
    if (bits >= 8) {
      // For "TQ==" the values 19 and 16 make 1232 with 12 bits; taking off 8 leaves 4, and 1232 >>
      // 4 is 77, the letter M.
      bits -= 8;
      bytes->push_back(static_cast<char>((v >> bits) & 0xFF));
    }
  }
  // Complete input leaves 0, 2 or 4 bits over. Six mean a lone character in the last group, too
  // little for a byte. Missing padding is accepted, but more than two signs are not.
  return pad <= 2 && bits < 6;
}
