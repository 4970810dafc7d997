// Status codes of delivery reports and the xtext form in which the ORCPT and
// ENVID parameters travel. Plain functions; nothing blocks or keeps state.
#pragma once

#include "mta/sstring.h"

// The enhanced status code ("5.2.0") for an SMTP reply such as "550 text".
SString SmtpToDSN(SString reply);
// A new NUL-terminated xtext copy of text (operator new[]; the caller
// delete[]s it), or null when it cannot be allocated.
char* EmitText2XText(const char* text);
// Decodes xtext in place and returns its argument. A '+' with fewer than two
// characters before the end is kept as it stands.
char* EmitXText2Text(char* xtext);
// 1 when text is valid xtext, else 0.
int CheckXText(const char* text);
