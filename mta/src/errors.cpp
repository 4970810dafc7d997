// Error requests for the error handler.
#include "mta/errors.h"

#include <cerrno>
#include <iostream>

#include "mta/spool.h"
#include "mta/sysutil.h"

namespace {

// The error word and where it happened, as the error handler splits it.
SString ErrorValue(const SString& where, const SString& word) {
  return GetEnv("ModuleName") + ":" + word + " (" + where + ")";
}

// The system's last error goes in as "Error-Number:". Sockets report
// through the same errno here, so there is no separate socket code to add
// as "WSAError-Number:".
void AddErrorNumber(SControl& c, int error) {
  if (error != 0) c["Error-Number:"] = SStringList(SString(error));
}

void WriteAndNotify(SControl& c) {
  if (c.Write()) {
    (void)c.Notify();
    return;
  }
  SString text("");
  text << c;
  std::cerr.write(text, text.Length());
  std::cerr << "\n" << std::flush;
}

void NewRequest(int error, SString& where, SString& word, SStringList& texts) {
  static int counter = 0;
  SControl c(MessageIdDate() + "." + ProcessIdString() + "." + SString(++counter));
  c["Function:"] = SStringList("Error-Handler");
  c["Control-Type:"] = SStringList("Error");
  c["Priority:"] = SStringList("1");
  c["Error:"] = SStringList(ErrorValue(where, word));
  c["Error-Text:"] = texts;
  AddErrorNumber(c, error);
  WriteAndNotify(c);
}

}  // namespace

void ProcessError(SControl& control, SString& where, SString& word, SStringList& texts) {
  const int error = errno;  // before anything here can change it
  control["Function:"] = SStringList("Error-Handler");
  control["Error:"] = SStringList(ErrorValue(where, word));
  control["Error-Text:"] = texts;
  control["Action:"] = SStringList("failed");
  AddErrorNumber(control, error);
  WriteAndNotify(control);
}

void ProcessError(SString& where, SString& word, SStringList& texts) {
  const int error = errno;
  NewRequest(error, where, word, texts);
}

void ProcessNotifyError(const SControl& control, SString& where, SString& word, SStringList& texts) {
  const int error = errno;
  if (control.Get(SString("Trace:")).Contains("Error-Handler")) {
    const SString line = LogFileDate() + ":" + GetEnv("ModuleName") + ":ProcessNotifyError:" + texts.Join() + "\n";
    std::cerr.write(line, line.Length());
    std::cerr.flush();
    return;
  }
  NewRequest(error, where, word, texts);
}
