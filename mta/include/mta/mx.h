// Host names and the DNS mail-exchanger lookup. MxQuery asks DNS servers
// (the environment's "InternalMxServerIP" and "ExternalMxServerIP", else
// those of resolv.conf, else 127.0.0.1) for a domain's MX records over UDP
// and returns one line per exchanger address, sorted by preference:
// '00010 mx.example.com [192.0.2.1]'. A reply counts only when it comes from
// the server asked, carries the query's random id, is marked as an answer
// and parses whole; anything else is ignored and the query sent again.
// Every call blocks: up to tries x time-out per server, plus the resolver's
// own time for exchangers without addresses in the reply.
#pragma once

#include "mta/nlists.h"
#include "mta/sstring.h"

// Result codes of MxQuery and _DoMxQuery.
enum MtaMxResult {
  kMxFailed = 0,      // no socket, a failed send, or a server error
  kMxOK = 1,          // lines were appended (possibly none)
  kMxNoSuchName = 2,  // the server says the name does not exist
  kMxNoAnswer = 3,    // no matching reply after every try
  kMxNoRecord = 4,    // the reply held no MX record
};

// Settings for the whole process (tests point them at a server on
// loopback): the DNS servers' port (default 53), and the wait for each reply
// in milliseconds (default 5000) with the number of tries (default 10).
extern "C" void MTA_SetDnsPort(int port);
extern "C" void MTA_SetDnsTimeout(int milliseconds, int tries);

int MxQuery(const SString& domain, SStringList* result);
int _DoMxQuery(const SString& server, const SString& domain, SStringList* result);
// DNS label form of a name; undefined when a label is empty or longer than
// 63 bytes, or the name longer than 255.
SString _EncodeName(SString name);
// The name at *pos of a message; *pos moves past it. Never reads outside
// the message: a name that runs past its end or loops decodes as far as it
// got, and *pos is set to the message's length.
SString _DecodeName(const SString& message, int* pos);

// The reply to an MX query for domain, parsed: exchangers by preference key
// ("%.5d") in answer order, the addresses the reply itself gives (by owner
// name), and the exchangers it gives none for. Returns a result code, or -1
// for a reply that does not parse or does not answer that question.
int ParseMxReply(const SString& reply, const SString& domain, SNamedStringList& byPreference,
                 SNamedStringList& addresses, SStringList& lookups);

SStringList GetHostByName(const SString& name);
SStringList GetHostByAddr(SString address);
SString CanonicalizeHostName(SString name);
