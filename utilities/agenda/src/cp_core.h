// The steps the user and the resource agenda cores (kalcpuex, kalcprex)
// take alike: the export file's stream, the listing of export files, the
// session as the system operator, working as the copied item, the copy in
// with the item's settings kept and the copy out, the new item, and the
// messages of the failures both report.
//
// Every call blocks on the engine or the stream. Failures are logged with
// the core's prefix; what a step prints goes to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "agenda/export_reader.h"
#include "base/status.h"
#include "client/baseaccess.h"
#include "client/ids.h"
#include "protocol/kal_structs.h"

namespace cpcore {

inline constexpr const char* kVersion = "A.02.53";
inline constexpr const char* kIniFile = "/users/kalvor/misc/kalvor.ini";
inline constexpr std::uint32_t kTextSize = 256;  // filters, names and texts: 255 characters and the NUL
inline constexpr std::uint32_t kWholeStart = 1;
inline constexpr std::uint32_t kWholeEnd = 0xFFFFFFFFu;

// What tells one core from the other.
struct CoreNames {
  const char* core;        // "kalcpuex": the prefix of its log texts and messages
  const char* client;      // the name the client identifies itself with
  const char* tempPrefix;  // of the temporary initialisation file
  const char* lineEnd;     // after each message of the failure table
};

// Copies text into a buffer of `size` bytes, cut to fit.
void Copy(char* to, const char* text, std::size_t size);
// A word that begins with "T" or "F".
bool IsFlagWord(const char* w);
// Logs "<core>: <step>" and answers st.
MV_Status Fail(const CoreNames& names, MV_Status st, const char* step);

// A stream the run reads or writes, closed when the run ends.
struct Stream {
  FILE* fp = nullptr;
  bool standard = false;
  Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream();
};
// An empty name is standard output; an existing file (a link included) is
// refused; the file is readable by its owner alone.
MV_Status OpenExport(const char* name, Stream* out);
// An empty name is standard input.
MV_Status OpenImport(const char* name, Stream* in);

// What one import or export run of either core holds from step to step;
// each core's run adds what it finds.
struct RunBase {
  bool importing = false;
  const char* program = "";  // the program word of the messages
  const char* file = "";
  const char* host = "";
  std::uint16_t nodeId = 0;
  const char* password = "";
  bool add = false;
  bool holidays = false;
  char** dates = nullptr;
  int dateCount = 0;

  BaseAccess* ba = nullptr;
  Stream stream;
  ImportStream importStream{nullptr, 0};
  KalItem header{};           // the import file's item block
  std::uint32_t matches = 0;  // how many items the filter found
};
// The words both cores' import and export vectors hold alike: the mode,
// the file, host, node id and password, -add, and the date words from
// datesAt on. The vector is long enough.
void RunWordsRead(int argc, char** argv, int datesAt, RunBase* r);
// What the search's matches mean for the run: none is no such item (an
// add goes on), an add finds its item already there, and several are for
// the person to choose from.
MV_Status MatchOutcome(const RunBase& r);
// Ends the run's session, if it has one.
void RunSessionClose(const CoreNames& names, RunBase* r);

// The listing of export files argv[2..]: the header with `title`, each
// file's header item handed to `row`, the lines of the files that cannot
// be read, and the closing line. Another failure of the header reader ends
// it; `failureStep` logs it.
using ListedItem = std::function<MV_Status(const char* file, const KalItem& item)>;
MV_Status ListFiles(int argc, char** argv, const char* title, const char* failureStep, const ListedItem& row);

// The value of the filter's ID key, or null when it has none: a key of
// its own, so that a surname holding the letters "ID" is no item id. The
// filter has been checked and its keys upper-cased.
const char* IdKeyValue(const char* filter);
// An item id of at most five digits that fits 16 bits; anything else names
// no item (rather than the item its low bits happen to give).
bool ItemIdOf(const char* value, std::uint16_t* id);

// Connects with the "UTL" section (of a file of its own when a host is
// given), identifies the program and signs on as the system operator.
MV_Status Connect(const CoreNames& names, const char* host, std::uint16_t nodeId, const char* password,
                  BaseAccess** ba);

// One item's agenda copy, in or out.
struct CopyJob {
  const CoreNames& names;
  const char* program;  // the program word of the messages
  BaseAccess* ba;
  XItemId item;
  const KalItem* record;  // the dates are read in its time zone
  char** dates;
  int dateCount;
};
using CopyStep = std::function<MV_Status(std::uint32_t start, std::uint32_t end)>;

// Works as the item, converts the dates and runs `copy`. An item that was
// there before keeps its display, refresh, mail and reminder settings (mail
// and reminders are off while the events are made); an added one gets the
// password of the file's item. Prints the copied or FAILED line with
// `name` and the node.
MV_Status CopyIn(const CopyJob& job, bool added, const KalItem& header, const char* name, std::uint16_t nodeId,
                 const CopyStep& copy);
// Works as the item, converts the dates, runs `copy` and flushes the
// stream. A named file gets the copied line with `name` (the FAILED one
// with `failedName`), saying what was copied (`what`).
struct CopiedNames {
  const char* what;  // "agenda", "resource"
  const char* name;
  const char* failedName;
};
MV_Status CopyOut(const CopyJob& job, const Stream& stream, const char* file, const CopiedNames& names,
                  const CopyStep& copy);

// Makes a new item of `kind` named by the filter: `fill` parses a copy of
// the filter into the cleared record and into the new one, `complete`
// finishes the new record before it is stored. *record and *id are the new
// item's.
using FilterFill = MV_Status (*)(char* filter, KalItem* item);
MV_Status AddItem(const CoreNames& names, BaseAccess* ba, std::uint16_t kind, const char* filter, FilterFill fill,
                  const std::function<void(KalItem*)>& complete, KalItem* record, XItemId* id);

// Checks a search's filter before the search: it begins with the key of
// the item's name (`nameKey`, upper case, in either case) or names an item
// id (else CPU_FILTER_NO_SURNAME), and `fill` parses it, upper-casing its
// keys in place.
MV_Status FilterCheck(char* filter, char nameKey, FilterFill fill);

// Prints the message of a status both cores report alike; false for the
// others.
bool ReportCommon(const CoreNames& names, MV_Status st, const char* filter, const char* file);

}  // namespace cpcore
