// New messages: ids, control and header files; bracketed fields in text.
#include "mta/create.h"

#include <algorithm>
#include <vector>

#include "mta/address.h"
#include "mta/mime.h"
#include "mta/spool.h"
#include "mta/sregex.h"
#include "mta/sysutil.h"

namespace {

constexpr int kLetters = 26;
constexpr int kFindSkipMinLines = 11;
constexpr int kMissesMax = 3;

// Replaces whatever the list held with three items: function, error word and file. A null list
// means the caller wants no details.
void Fail(SStringList* errors, const char* function, const char* word, const SString& id) {
  if (errors == nullptr) return;
  errors->Reset();
  errors->Push(SString(function));
  errors->Push(SString(word));
  errors->Push(SString("File: ") + id);
}

// Only multipart types carry their parameters and boundary; the boundary goes on a folded
// continuation line. Other types are written as type/subtype alone.
SString ContentType(const SMIME& mime) {
  if (mime.type.Length() == 0) return SString("text/plain");
  if (mime.type == "multipart")
    return mime.type + "/" + mime.subtype + ";" + mime.typeParameters + ";\r\n\t\tBoundary=\"" + mime.boundary +
           "\"";
  return mime.type + "/" + mime.subtype;
}

// The expression for any mix of white space and c at a line's start,
// written so that no character of c can change what it means.
SString SkipClass(char c) {
  SString out("[");
  if (c == ']') out += ']';  // first in the brackets it is itself
  out += "\\s";
  if (c == '\\') out += "\\\\";
  else if (c != ']' && c != '-') out += c;  // '^' is itself anywhere but first
  if (c == '-') out += '-';                 // and '-' last
  return out + "]*";
}

}  // namespace

SString NewMessageID() {
  static int counter = 0;
  // The counter runs per process, and the process id in the result separates processes. It is
  // written as three base-26 digits: 1 gives "AAA", 27 gives "ABA" and 677 gives "BAA".
  const int n = ++counter;
  SString letters("");
  letters += static_cast<char>('A' + (n - 1) / (kLetters * kLetters));
  letters += static_cast<char>('A' + ((n - 1) / kLetters) % kLetters);
  letters += static_cast<char>('A' + (n - 1) % kLetters);
  return MessageIdDate() + "." + letters + ProcessIdString() + "@" + GetEnv("HostName");
}

// Fills and writes the control file, then sends a notification whose result is ignored because the
// message is already on disk. control must not be null, while errors may be.
int MakeControl(SString& target, SString& mimeEncoding, SString& /*third*/, SControl* control,
                SStringList* errors) {
  SControl& c = *control;
  c["Function:"] = SStringList("Account-Handler");
  c["Control-Type:"] = SStringList("Mail");
  c["Priority:"] = SStringList("1");
  c["Host-From:"] = SStringList(GetEnv("HostName") + " [127.0.0.1]");
  c["Submitted-Date:"] = SStringList(RFC822Date());
  c["Submitted-Via:"] = SStringList(GetEnv("ModuleName") + " " + target);
  c["User-From:"] = SStringList("SMTP<>");
  c["MIME-Encoding:"] = SStringList(mimeEncoding);
  c["MTA-Hops:"] = SStringList("0");
  // A space in the target decides its kind: with one it is recorded as a channel, without one as
  // an account.
  if (target.Index(' ') >= 0) c["Channel-To:"] = SStringList(target);
  else c["Account-To:"] = SStringList(target);
  if (!c.Write()) {
    Fail(errors, "MakeControl", "ControlWriteFail", c.GetFilename());
    return 0;
  }
  (void)c.Notify();
  return 1;
}

int MakeHeader(SString& recipient, SString& sender, SString& subject, SMIME& mime, SString& id,
               SStringList* errors) {
  SHeader h(id);
  // Parsing and rendering again gives the header form, so "<joe@x>" is written as "joe@x".
  h["To:"] = SStringList(S822Address(S821Address(recipient)).Address());
  h["From:"] = SStringList(sender);
  h["Reply-To:"] = SStringList(sender);
  h["Subject:"] = SStringList(subject);
  h["Date:"] = SStringList(RFC822Date());
  h["Message-ID:"] = SStringList(SString("<") + id + ">");
  h["MIME-Version:"] = SStringList("1.0");
  h["Content-Type:"] = SStringList(ContentType(mime));
  if (mime.encoding.Length() > 0) h["Content-Transfer-Encoding:"] = SStringList(mime.encoding);
  if (h.Write()) return 1;
  Fail(errors, "MakeHeader", "HeaderWriteFail", id);
  return 0;
}

// Guesses the quoting character of a text from the first character of each line. Short texts give
// too little evidence and return 0, as does a text whose lines mostly begin with a letter.
char FindSkip(SStringList& lines) {
  const int n = lines.Items();
  if (n < kFindSkipMinLines) return 0;
  std::vector<signed char> first;
  first.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const SString line = lines.Get(i);
    first.push_back(static_cast<signed char>(line.Length() > 0 ? line[0] : '\0'));
  }
  // Sorting puts equal characters side by side, so each run's length is that character's count.
  std::sort(first.begin(), first.end());
  // For 20 lines need is 12, so 13 must agree. As that is more than half, at most one character
  // can qualify and the first match is final.
  const int need = n / 2 + 2;
  for (std::size_t i = 0; i < first.size();) {
    std::size_t j = i;
    while (j < first.size() && first[j] == first[i]) ++j;
    if (static_cast<int>(j - i) > need) {
      const char c = static_cast<char>(first[i]);
      const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      return letter ? '\0' : c;
    }
    i = j;
  }
  return '\0';
}

// Collects "Name: [value]" lines, quoted or not, as "Name value" lines. "> Subject: [hello]" gives
// "Subject hello", and a following "> [more]" gives "Subject more".
SString ExtractFields(SString& text) {
  SStringList lines = text.SplitExact(SString("\r\n"));
  const char q = FindSkip(lines);
  const SString prefix = q == '\0' ? SString("^") : SString("^") + SkipClass(q);
  const SPerlRegex field(prefix + "\\s*(\\S+):\\s+\\[(.*)\\]");
  const SPerlRegex continuation("\\[(.*)\\]");
  SString name("");
  int misses = 0;
  SStringList out;
  out.Reset();
  // One line that doesn't fit is tolerated inside a field; a second in a row clears the name, so
  // later bracketed text isn't attached to it.
  const auto miss = [&] {
    misses = std::min(misses + 1, kMissesMax);
    if (misses > 1) name = "";
  };
  while (lines.Items() > 0) {
    const SString line = lines.Shift();
    if (line.Length() < 2) {
      miss();
      // An empty line ends the field at once, whereas a one-character line, such as a bare quote
      // mark, counts only as a miss.
      if (line.Length() == 0) name = "";
      continue;
    }
    const SStringList f = field.Match(line);
    // Three items are the whole match and its two groups.
    if (f.Items() == 3) {
      name = f.Get(1) + " ";
      out.Push(name + f.Get(2));
      misses = 0;
      continue;
    }
    const SStringList c = continuation.Match(line);
    if (c.Items() == 2 && name.Length() > 0) {
      out.Push(name + c.Get(1));
      misses = 0;
      continue;
    }
    miss();
  }
  return out.Join(SString("\r\n"));
}
