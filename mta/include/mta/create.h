// Putting a new message into the spool: its id, its header file and its
// control file (which is then announced to the dispatcher), and two readers
// of bracketed fields in message text. Plain functions; the id counter is
// the process's, so one thread at a time.
#pragma once

#include "mta/sstring.h"

class SControl;
class SMIME;

// The time to the millisecond, three letters of a per-process counter, the
// process id, '@' and HostName.
SString NewMessageID();
// Fills control (its file name already set) with the fields of a new message
// to target (an account, or a channel name, a space and an address), writes
// it and notifies the dispatcher. On failure errors holds "MakeControl",
// "ControlWriteFail" and "File: " + the id. third is not used.
int MakeControl(SString& target, SString& mimeEncoding, SString& third, SControl* control, SStringList* errors);
// Writes the header file of message id. On failure errors holds
// "MakeHeader", "HeaderWriteFail" and "File: " + id.
int MakeHeader(SString& recipient, SString& sender, SString& subject, SMIME& mime, SString& id,
               SStringList* errors);
// The "Name: [value]" lines of a text (also quoted ones, and bracketed
// continuation lines) as "Name value" lines joined by CRLF.
SString ExtractFields(SString& text);
// The character that begins most of more than ten lines (not a letter), or 0.
char FindSkip(SStringList& lines);
