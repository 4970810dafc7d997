// The report catalogue and its reporters.
#include "dbfix/err.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/profile.h"
#include "dbfix/msg.h"

namespace dbfix {
namespace {

// Turns numeric report codes into worded messages and decides whether the caller goes on, stops or
// gets the code back. The report_ functions and trace funnel into report, which sets up the state
// on first use, finds the catalogue entry through a hash, builds the text and hands it to
// count_error for printing and counting. Counters, per-file marks and per-category flags live in
// the Eb, while the hash and the first critical message are shared by the whole process.
// fatal_error stands apart: it needs no Eb and ends the program.
constexpr CatalogueEntry kCatalogue[kCatalogueSize] = {
    {CAT_DATABASE, ERR_NEXTSLOT, "NEXTSLOT is incorrect or out of range:"},
    {CAT_DATABASE, ERR_NULL_PAGES_AT_END, "File has too many null pages at end.  Total number of pages:"},
    {CAT_DATABASE, ERR_UNIQUE_HAS_MORE, "File requires exactly one record but has more than one record."},
    {CAT_DATABASE, ERR_UNIQUE_EMPTY, "File is empty and requires exactly one undeleted record."},
    {CAT_DATABASE, ERR_RECORD_LOCKED, "Record is locked."},
    {CAT_DATABASE, ERR_RECORD_NULL, "Record is null."},
    {CAT_DATABASE, ERR_RECORDS_NULL, "Records are null:"},
    {CAT_DATABASE, ERR_RECORD_TYPE, "Record TYPE is incorrect or out of range:"},
    {CAT_DATABASE, ERR_DBA, "DBA is incorrect or out of range:"},
    {CAT_DATABASE, ERR_ID_DBA, "ID and DBA are inconsistant."},
    {CAT_DATABASE, ERR_FILE_NO, "FILE NO. is incorrect or out of range:"},
    {CAT_DATABASE, ERR_SLOT_NO, "Record SLOT NO. is incorrect or out of range:"},
    {CAT_DATABASE, ERR_DCHAIN_POINTER, "DCHAIN pointer points to a non-deleted record or is out of range:"},
    {CAT_DATABASE, ERR_DCHAIN_COUNT,
     "Deleted and dchain counts do not match.  There are missing deleted records or a loop exists."},
    {CAT_DATABASE, ERR_SET_COUNT, "Set COUNT value does not match the number of valid members counted."},
    {CAT_DATABASE, ERR_SET_FIRST, "Set's FIRST DBA is invalid."},
    {CAT_DATABASE, ERR_SET_LAST, "Set's LAST DBA is invalid."},
    {CAT_DATABASE, ERR_MEM_OWNER, "Member's OWNER DBA is invalid."},
    {CAT_DATABASE, ERR_MEM_PREV, "Member's PREVIOUS DBA is invalid."},
    {CAT_DATABASE, ERR_MEM_NEXT, "Member's NEXT DBA is invalid."},
    {CAT_DATABASE, ERR_MEM_TYPE, "Member's TYPE is incorrect or out of range:"},
    {CAT_DATABASE, ERR_FIRST_PREV_NOT_NULL, "First member's PREVIOUS dba is not null."},
    {CAT_DATABASE, ERR_LAST_NEXT_NOT_NULL, "Last member's NEXT dba is not null."},
    {CAT_DATABASE, ERR_MEM_OWNER_MISMATCH, "Member's OWNER DBA does not match the given set owner."},
    {CAT_DATABASE, ERR_MEM_DELETED, "Member RECORD is marked deleted."},
    {CAT_DATABASE, ERR_MEM_NO_SET, "Member is not part of a set:"},
    {CAT_DATABASE, ERR_OWNER_DELETED, "Owner RECORD is marked deleted."},
    {CAT_DATABASE, ERR_OWNER_MEMBERLESS, "Owner is memberless but must have members."},
    {CAT_DATABASE, ERR_OWNER_NO_MEMBERS, "Owner must have members but members were not found."},
    {CAT_DATABASE, ERR_MEM_OWNERLESS, "Member is ownerless but must have an owner."},
    {CAT_DATABASE, ERR_MEM_OWNERLESS_LINKED, "Member is ownerless but has non-null prev and next pointers."},
    {CAT_DATABASE, ERR_CHAIN_OWNER_FIRST, "Set chain is broken at the owner's FIRST pointer:"},
    {CAT_DATABASE, ERR_CHAIN_OWNER_LAST, "Set chain is broken at the owner's LAST pointer:"},
    {CAT_DATABASE, ERR_CHAIN_FIRST_OWNER, "Set chain is broken at the first member's OWNER pointer:"},
    {CAT_DATABASE, ERR_CHAIN_LAST_OWNER, "Set chain is broken at the last member's OWNER pointer:"},
    {CAT_DATABASE, ERR_CHAIN_CUR_NEXT, "Set chain is broken at the current member's NEXT pointer:"},
    {CAT_DATABASE, ERR_CHAIN_CUR_PREV, "Set chain is broken at the current member's PREV pointer:"},
    {CAT_DATABASE, ERR_CHAIN_PREV_NEXT, "Set chain is broken at the previous member's NEXT pointer:"},
    {CAT_DATABASE, ERR_CHAIN_NEXT_PREV, "Set chain is broken at the next member's PREV pointer:"},
    {CAT_DATABASE, ERR_HOSTNODE_EMPTY,
     "Hostnode file is empty or Hostnode record is deleted.  There should be exactly one record."},
    {CAT_DATABASE, ERR_HOSTNODE_MORE, "There is more than one record in the Hostnode file."},
    {CAT_DATABASE, ERR_HOSTNODE_ID, "Hostnode Id is not equal to suggested Id."},
    {CAT_DATABASE, ERR_HOSTNODE_VERSION,
     "Hostnode Version field is not equal to the suggested version or is null."},
    {CAT_DATABASE, ERR_DEPENDENT_FIELD, "Member's dependent field does not correspond to owner's field. Member "},
    {CAT_DATABASE, ERR_DUPLICATE_ID, "Duplicate Id detected"},
    {CAT_DATABASE, ERR_BIN_NO_FIRST, "Bin has no first member for the Next Free ID."},
    {CAT_DATABASE, ERR_BIN_UNUSED_MISSING, "Unused ID not found in Bin:"},
    {CAT_DATABASE, ERR_BIN_NEXT_FREE, "The Next Free ID is less or equal to an ID still in use."},
    {CAT_DATABASE, ERR_FOREIGN_NODE, "Foreign Item Bin Member has a non-foreign Node ID:"},
    {CAT_DATABASE, ERR_FOREIGN_OWNER, "Foreign Item Bin Owner not found."},
    {CAT_DATABASE, ERR_DEPENDENCY, "The following dependency requirement is not fulfilled: "},
    {CAT_DATABASE, ERR_REMOTE_NODE_FILE, "Error detected in the remote node record file:"},
    {CAT_DATABASE, ERR_STREAM_BLOCK_DELETED, "Stream chain block record is deleted."},
    {CAT_FIX, FIX_LOCK_BIT, "Clearing lock bit."},
    {CAT_FIX, FIX_DELETED, "Record has been deleted."},
    {CAT_FIX, FIX_DELETED_LIST, "The following records have been deleted:"},
    {CAT_FIX, FIX_NEXTSLOT, "Nextslot set to new value:"},
    {CAT_FIX, FIX_FILESIZE, "File set to new size:"},
    {CAT_FIX, FIX_NUM_RECS, "Number of records set to:"},
    {CAT_FIX, FIX_DBA, "DBA set to new value:"},
    {CAT_FIX, FIX_TYPE, "Type set to new value:"},
    {CAT_FIX, FIX_SET_FIELD, "Set field set to new value:"},
    {CAT_FIX, FIX_MEMBER_FIELDS, "Member fields set to new value:"},
    {CAT_FIX, FIX_OWNER_FIRST, "Owner's first pointer set to beginning of set or null:"},
    {CAT_FIX, FIX_OWNER_LAST, "Owner's last pointer set to end of set or null:"},
    {CAT_FIX, FIX_FIRST_PREV, "First member's PREV pointer set to null."},
    {CAT_FIX, FIX_LAST_NEXT, "Last member's NEXT pointer set to null."},
    {CAT_FIX, FIX_ADDED_MEMBER, "Added member to the owner:"},
    {CAT_FIX, FIX_REMOVED_MEMBER, "Member has been removed from the set.  Owner:"},
    {CAT_FIX, FIX_DELETED_OWNER, "Deleted Owner and any dependent children:"},
    {CAT_FIX, FIX_REJOINED, "Set has been rejoined from the chains starting from the first and last pointers."},
    {CAT_FIX, FIX_COUNT, "Set count has been corrected:"},
    {CAT_FIX, FIX_DCHAIN, "Delete Chain has been rebuilt.  Number of deleted records:"},
    {CAT_FIX, FIX_HOSTNODE_ID, "Reset the value of the hostnode Id:"},
    {CAT_FIX, FIX_HOSTNODE_VERSION, "Reset the value of the hostnode Version:"},
    {CAT_FIX, FIX_BIN, "ID Bin File has been rebuilt.  Number of members:"},
    {CAT_FIX, FIX_DEFRAGMENTED, "File has been defragmented."},
    {CAT_FIX, FIX_UNIQUE, "Initialized unique record."},
    {CAT_FIX, FIX_OWNERLESS, "Member has been set ownerless."},
    {CAT_FIX, FIX_DATA, "Data field"},
    {CAT_FIX, FIX_IMPORTED, "Remote Node File has been imported from:"},
    {CAT_FIX, FIX_NEW_RECORD, "A new record was allocated."},
    {CAT_FIX, FIX_DEPENDENCY, "Record dependency was fixed."},
    {CAT_WARNING, WARN_FILE_MISSING,
     "Important and non-recoverable data file not found or truncated before end of header: "},
    {CAT_WARNING, WARN_FREE_SPACE, "Free disk space available to kalvor is low."},
    {CAT_ERROR, STOP_VERSION, "Database version is incompatible:"},
    {CAT_ERROR, STOP_MISSING_FILES, "Too many missing database files. Please check database path."},
    {CAT_ERROR, STOP_PERMISSIONS, "File read/write permissions are not properly set:"},
    {CAT_ERROR, STOP_HOSTNODE, "Hostnode record is corrupt.  Please use chknode first."},
    {CAT_ERROR, STOP_NEXTSLOT, "Nextslot or filesize is inconsistant.  Please use chkf first."},
    {CAT_ERROR, STOP_HEADERS, "Some record headers have invalid fields.  Please use chkrec first."},
    {CAT_ERROR, STOP_SET, "Set is inconsistant.  Please use chkset first."},
    {CAT_ERROR, STOP_DCHAIN, "Dchain is non-sequential or inconsistant. Please use chkdch first."},
    {CAT_COMMAND_LINE, CMD_BAD_ARGUMENT, "Bad Command Line argument:"},
    {CAT_COMMAND_LINE, CMD_BAD_VALUE, "Bad Command Line value:"},
    {CAT_COMMAND_LINE, CMD_TOO_FEW, "Too few arguments."},
    {CAT_COMMAND_LINE, CMD_FILE_TOO_BIG,
     "File is too big to scan.  Please use range option (-r).  Number of slots:"},
    {CAT_COMMAND_LINE, CMD_SLOT_OUT_OF_FILE, "The specified record slot was out of the bounds of the file:"},
    {CAT_REFERENCE, REF_ALLOC, "Memory Allocation Error:  allocation failed"},
    {CAT_REFERENCE, REF_ALLOC_NON_NULL, "Attempted to allocate a non-null ptr."},
    {CAT_REFERENCE, REF_NULL_POINTER, "Attempted to dereference a null pointer:"},
    {CAT_REFERENCE, REF_TYPE, "Reference was made to an illegal type value:"},
    {CAT_REFERENCE, REF_SET_ID, "Reference was made to an illegal Set ID value:"},
    {CAT_REFERENCE, REF_SLOT, "Reference was made to an illegal slot number:"},
    {CAT_REFERENCE, REF_FILE, "Reference was made to an illegal file number:"},
    {CAT_REFERENCE, REF_FIELD, "Bad Field Number reference."},
    {CAT_REFERENCE, REF_TABLE_INDEX, "Bad Table Index reference.  Index was out of bounds of the table."},
    {CAT_REFERENCE, REF_SET_ENTRY,
     "Bad Record Set Entry reference.  Index was out of bounds of the set array of the record:"},
    {CAT_REFERENCE, REF_MEM_ENTRY,
     "Bad Record Member Entry reference.  Index was out of bounds of the member array of the record:"},
    {CAT_REFERENCE, REF_MEMBER_POINTER, "Reference was made to an invalid pointer to a member:"},
    {CAT_REFERENCE, REF_SET_POINTER, "Reference was made to an invalid pointer to a set:"},
    {CAT_REFERENCE, REF_OWNER_POINTER, "Reference was made to an invalid pointer to an owner:"},
    {CAT_REFERENCE, REF_DELETED, "Tried to reference a deleted record."},
    {CAT_REFERENCE, REF_WRITE_NOT_FIX, "Tried to write with fix mode off."},
    {CAT_REFERENCE, REF_CORRUPTION_ONLY, "This function is intended for corruption utilities."},
    {CAT_REFERENCE, REF_PERCENT, "Percentage value was out of range:"},
    {CAT_IO, IO_INI_ENTRY, "Remote Node Ini file contains a bad entry: "},
    {CAT_IO, IO_INI_VALUE, "Remote Node Ini file contains a bad value: "},
    {CAT_IO, IO_NO_DBD, "Unable to find '.dbd' file.  Please check database path."},
    {CAT_IO, IO_NOT_OPEN, "Database was not opened."},
    {CAT_IO, IO_OPEN_DB, "Unable to open database:"},
    {CAT_IO, IO_CLOSE_DB, "Unable to close database:"},
    {CAT_IO, IO_READ, "Unsuccessful Read."},
    {CAT_IO, IO_WRITE, "Unsuccessful Write."},
    {CAT_IO, IO_OPEN_FILE, "Unsuccessful File Open. Filename:"},
    {CAT_IO, IO_STAT, "Call to stat() failed:"},
    {CAT_IO, IO_STATFS, "Call to statfs() failed:"},
    {CAT_IO, IO_DBDPATH, "Could not set dictionary path [d_dbdpath]:"},
    {CAT_IO, IO_DBFPATH, "Could not set database files path [d_dbfpath]:"},
    {CAT_IO, IO_DELETE, "Unsuccessful file delete.  Filename:"},
    {CAT_IO, IO_TRUNCATE, "Unsuccessful file truncate.  Filename:"},
    {CAT_IO, IO_NDX_OPEN, "Unable to open index file.  ERRCODE"},
    {CAT_IO, IO_NDX_CLOSE, "Unable to close index file.  ERRCODE"},
    {CAT_IO, IO_NDX_SLOT, "Unable to close index file.  ERRCODE"},
    {CAT_IO, IO_NDX_CREATE, "Unable to create index file.  ERRCODE"},
    {CAT_IO, IO_NDX_ADD, "Unable to add index element.  ERRCODE"},
    {CAT_IO, IO_NDX_DELETE, "Unable to delete index element.  ERRCODE"},
    {CAT_IO, IO_NDX_FIRST, "Unable to read first index element.  ERRCODE"},
    {CAT_IO, IO_NDX_NEXT, "Unable to read next index element.  ERRCODE"},
    {CAT_IO, IO_NDX_FIND, "Unable to execute Key find.  ERRCODE"},
    {CAT_IO, IO_NDX_COUNT, "Unable to get number of index elements.  ERRCODE"},
    {CAT_IO, IO_NDX_EMPTY, "Index file is empty.  There should be at least one element."},
    {CAT_IO, IO_NDX_DUPLICATE, "An attempt was made to add a duplicate key to a unique key index index."},
    {CAT_IO, IO_INI_MISSING, "Ini file does not exist. "},
    {CAT_IO, IO_PROFILE_U16, "MV_GetProfileU16 returned an error:"},
    {CAT_IO, IO_PROFILE_U32, "MV_GetProfileU32 returned an error:"},
    {CAT_IO, IO_PROFILE_STR, "MV_GetProfileStr returned an error:"},
    {CAT_WRITE_WARNING, WW_TYPE, "Record type is incorrect or out of range"},
    {CAT_WRITE_WARNING, WW_DBA, "DBA is incorrect or out of range:"},
    {CAT_WRITE_WARNING, WW_SET_COUNT, "Set Count is incorrect or out of range:"},
    {CAT_WRITE_WARNING, WW_SET_POINTER, "Set Pointer is incorrect or out of range:"},
    {CAT_WRITE_WARNING, WW_OWNER_POINTER, "Member's Owner Pointer is incorrect or out of range:"},
    {CAT_WRITE_WARNING, WW_MEMBER_POINTER, "Member Pointer is incorrect or out of range:"},
    {CAT_WRITE_WARNING, WW_ID_DBA, "ID and DBA are inconsistant."},
};

// Indexed by category number, so the order here has to follow the CAT_ constants. Slot 0 is blank
// and has no entry in the catalogue. The text "#00000" is a placeholder that head_of searches for
// and overwrites, so rewording a name must leave it intact or the code drops out of the message.
constexpr const char* kCategoryNames[kCategoryCount] = {
    "",
    "DATABASE ERROR #00000 found",
    "Fix #00000",
    "Warning #00000",
    "ERROR #00000",
    "COMMAND LINE ERROR #00000",
    "REFERENCE ERROR #00000",
    "IO ERROR #00000",
    "DATA WRITE WARNING #00000",
};

// Bucket layout of the code lookup: ((code mod 65536) * 3) mod 256.
constexpr int kBuckets = 256;
// Caps both the caller's formatted detail and the finished message, in characters without the
// terminator. The two limits apply separately: a long detail is cut first in vformat, then the
// whole line is cut again in report.
constexpr std::size_t kMessageMax = 1024;

// Codes 0x001 and 0x101 both land in bucket 3: 1 * 3 = 3, and 257 * 3 = 771, which leaves 3 after
// mod 256. As 3 is odd, two codes below 65536 share a bucket exactly when they differ by a
// multiple of 256, so runs of consecutive codes spread out without clashing.
int bucket_of(Code code) { return static_cast<int>(((code % 65536u) * 3u) % kBuckets); }

// Two flat arrays instead of linked buckets. tab holds catalogue indexes grouped by bucket, and
// ref[b] is the position in tab where bucket b begins. An empty bucket has the same start as the
// one after it.
struct Hash {
  std::array<std::uint16_t, kBuckets + 1> ref{};
  std::array<std::uint16_t, kCatalogueSize> tab{};
};

// Built on the first lookup and kept for the life of the process. It depends on nothing but the
// constant catalogue, so one copy serves any number of Eb blocks, and C++ guarantees that the
// static is initialised once even if several threads arrive together.
const Hash& hash() {
  static const Hash h = [] {
    Hash out;
    std::uint16_t pos = 0;
    // Buckets are filled in ascending order with one pass over the catalogue per bucket, which
    // keeps each group contiguous in tab without a separate counting step. Inside a bucket the
    // indexes stay in catalogue order, so a lookup meets the lowest index first.
    for (int b = 0; b < kBuckets; ++b) {
      out.ref[b] = pos;
      for (std::uint16_t i = 0; i < kCatalogueSize; ++i) {
        if (bucket_of(kCatalogue[i].code) == b) out.tab[pos++] = i;
      }
    }
    // At this point pos equals the number of catalogue entries, because each code falls into
    // exactly one bucket.
    out.ref[kBuckets] = pos;
    return out;
  }();
  return h;
}

// Formats into a fixed buffer and silently cuts the result at kMessageMax characters. A null fmt
// means no detail and gives an empty string without touching ap. The arguments are consumed here,
// but the caller still owns ap and must call va_end on it.
std::string vformat(const char* fmt, va_list ap) {
  if (fmt == nullptr) return "";
  char buf[kMessageMax + 1];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

// The category's head with its code in place of the five zeros.
std::string head_of(int category, Code code) {
  std::string head = kCategoryNames[category];
  // The category is used as an index unchecked, which works because report passes the category of
  // a catalogue entry. A name without the placeholder, such as the blank slot 0, comes back
  // unchanged.
  const std::size_t at = head.find("#00000");
  if (at != std::string::npos) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%05X", code);
    // Skips the '#' and replaces the five zeros, so code 0x2A in the fix category gives "Fix
    // #0002A". The format pads to at least five digits; a longer code would make the head longer
    // rather than lose digits.
    head.replace(at + 1, 5, digits);
  }
  return head;
}

// Function-local static, so it is constructed on first use and does not depend on initialisation
// order between source files. It is not part of the Eb: closing or re-initialising one leaves the
// text in place until clear_critical_report is called.
std::string& critical_report() {
  static std::string text;
  return text;
}

// Prints, counts and marks; returns what the caller does next.
Code count_error(Eb& eb, int category, const std::string& message, int file, Code code) {
  // Verbosity gates the printing alone; the counters and file marks below change even in a silent
  // run. The message goes through "%s" because it may contain percent signs from names or details.
  if (eb.params.verbosity > 0) print_msg(&eb, 1, "%s %s", category == CAT_FIX ? ">>>" : "***", message.c_str());
  // The sign is tested before the cast, since -1, used for reports without a file, would turn into
  // a huge unsigned number. A file number outside the table still has its report counted, but
  // marks no file.
  const bool names_file = file >= 0 && static_cast<std::size_t>(file) < eb.filedata_tab.size();
  switch (category) {
    case CAT_DATABASE:
      ++eb.count.errors;
      if (names_file) eb.filedata_tab[file].has_errors = true;
      break;
    case CAT_FIX:
      ++eb.count.fixes;
      if (names_file) {
        // A fix clears the error mark of its file, so the order of reports matters: an error
        // reported after the fix sets has_errors again while fixed stays true. Report the error
        // first and the repair second.
        eb.filedata_tab[file].has_errors = false;
        eb.filedata_tab[file].fixed = true;
      }
      break;
    case CAT_WARNING:
    case CAT_WRITE_WARNING: ++eb.count.warnings; break;
    case CAT_ERROR:
    case CAT_IO: ++eb.count.critical_io; break;
    case CAT_REFERENCE: ++eb.count.critical_internal; break;
    // A command line fault shows the syntax text and changes none of the eb.count totals; its
    // occurrence is still recorded in err_counts by report.
    case CAT_COMMAND_LINE: print_syntax(eb); break;
    default: break;
  }
  // keep_code wins over abort_code. A reference error has both flags set and returns its own code,
  // not QUIT, so callers can pass it to trace. Database errors, fixes and plain warnings have
  // neither flag and return 0, which lets the scan continue.
  if (eb.keep_code[category]) return code;
  return eb.abort_code[category] ? QUIT : 0;
}

// Common path of all the report_ functions. location is placed straight after the head and so
// brings its own leading space; file is the index to mark, or negative for none; place names the
// reporting function and may be null.
Code report(Eb& eb, Code code, const std::string& location, int file, const char* place, const char* fmt,
            va_list ap) {
  // QUIT means the fault has already been dealt with further down, so it passes through without
  // being counted or printed a second time.
  if (code == QUIT) return QUIT;
  // Has to run before count_error reads the category flags and before err_counts is indexed, as
  // both are filled by init_err.
  if (!eb.err_ready) init_err(eb);
  const std::uint16_t entry = find_error(eb, code);
  if (entry == kNotInCatalogue) {
    // Only catalogue codes are reported; anything else is an internal fault
    // of the caller, counted as such rather than printed under a wrong name.
    ++eb.count.critical_internal;
    print_msg(&eb, 0, "*** Unknown report code %05X. [%s]", code, place == nullptr ? "" : place);
    return QUIT;
  }
  // Tallies are kept by catalogue index, not by code, because the codes have gaps between
  // categories.
  ++eb.err_counts[entry];
  const CatalogueEntry& e = kCatalogue[entry];
  const std::string words = std::string(e.text) + " " + vformat(fmt, ap);
  // A locked record in file 3, slot 7 yields the database head, then " in [3:7]", then ": Record
  // is locked. " and the detail. The space after the catalogue text is there even if the detail is
  // empty.
  std::string msg = head_of(e.category, code) + location + ": " + words;
  const bool critical = e.category == CAT_ERROR || e.category == CAT_IO || e.category == CAT_REFERENCE;
  // Keeps the first critical report and ignores later ones, since those are often consequences of
  // the first. The stored form leaves out the head, code and location and puts the file's name in
  // front if the number is within file_tab, a different table from the one count_error marks.
  if (critical && critical_report().empty()) {
    const bool named = file >= 0 && static_cast<std::size_t>(file) < eb.file_tab.size();
    critical_report() = named ? eb.file_tab[static_cast<std::size_t>(file)].name + ": " + words : words;
    while (!critical_report().empty() && critical_report().back() == ' ') critical_report().pop_back();
  }
  // The place is shown just for categories whose code is returned to the caller, where the message
  // may be one step of a trace up the call chain.
  if (eb.keep_code[e.category]) msg += std::string(" [") + (place == nullptr ? "" : place) + "]";
  // The detail may already be kMessageMax long, and the head, location, catalogue text and place
  // come on top of it. The cut takes the end of the line, so the place is the first thing lost.
  if (msg.size() > kMessageMax) msg.resize(kMessageMax);
  return count_error(eb, e.category, msg, file, code);
}

}  // namespace

// Points at static storage with kCatalogueSize entries and no end marker; callers must bound their
// loop by that size.
const CatalogueEntry* catalogue() { return kCatalogue; }

// Returns a reference to the live string, empty if nothing critical has been reported. It changes
// when the text is cleared or a new first report is stored, so copy it if it has to outlast that.
const std::string& first_critical_report() { return critical_report(); }
void clear_critical_report() { critical_report().clear(); }

// Accepts any integer and answers an empty string outside the table. The name still carries its
// "#00000" placeholder, which is replaced in head_of and not here.
const char* category_name(int category) {
  return category >= 0 && category < kCategoryCount ? kCategoryNames[category] : "";
}

// Checks the catalogue, then resets tallies and category flags. Calling it again while err_ready
// is set does nothing, so existing counts survive. It returns 0 or does not return at all, since a
// bad table ends in fatal_error.
Code init_err(Eb& eb) {
  if (eb.err_ready) return 0;
  // The built-in catalogue must keep its numbering: a broken table would put
  // every later report under the wrong code.
  int last_cat = 0;
  Code last = 0;
  for (std::uint16_t i = 0; i < kCatalogueSize; ++i) {
    const CatalogueEntry& e = kCatalogue[i];
    // Categories must appear in ascending blocks. This also catches a table with too few entries:
    // the rest is zero-filled, and category 0 is below the one before it.
    if (e.category < last_cat)
      fatal_error(FATAL_CATEGORY_ORDER, "err.build_error_tabs", "Last category:%d Current error:%X cat:%d",
                  last_cat, e.code, e.category);
    // Within a category codes rise by one. A new category skips to the next block of 16 and starts
    // at 1 in it: after 0x35, 0x30 + 17 gives 0x41, and after 0x3F the result is 0x41 as well.
    // Inserting an entry in the middle therefore shifts the expected codes of those after it.
    const Code expected = i == 0 ? ERR_NEXTSLOT : e.category == last_cat ? last + 1 : (last & ~0xFu) + 17;
    if (e.code != expected)
      fatal_error(FATAL_CODE_ORDER, "err.build_error_tabs", "[%05X].  Next code should be [%05X], not [%05X].",
                  last, expected, e.code);
    last_cat = e.category;
    last = e.code;
  }
  eb.err_counts.assign(kCatalogueSize, 0);
  eb.keep_code.fill(false);
  eb.abort_code.fill(false);
  eb.keep_code[CAT_REFERENCE] = true;
  // The debug setting is read here once, so changing it later has no effect until close_err and a
  // new init. With it on, a write warning returns its own code; with it off, the abort flag set
  // below makes it return QUIT.
  if (eb.params.debug > 0) eb.keep_code[CAT_WRITE_WARNING] = true;
  for (int c : {CAT_ERROR, CAT_COMMAND_LINE, CAT_REFERENCE, CAT_IO, CAT_WRITE_WARNING}) eb.abort_code[c] = true;
  for (std::uint16_t i = 0; i < kCatalogueSize; ++i) {
    // Every code must lead back to its own index. This forces the hash to be built now and shows
    // that lookups in report will count under the right entry.
    if (find_error(eb, kCatalogue[i].code) != i) fatal_error(FATAL_NOT_IN_HASH, "err.build_error_tabs", "%d", i);
  }
  // Set last, after the checks have passed and the tables are filled.
  eb.err_ready = true;
  return 0;
}

// Drops the tallies and allows a fresh init_err; the next report would trigger one by itself and
// start again from zero. The totals in eb.count are left alone, so read err_counts before closing.
void close_err(Eb& eb) {
  eb.err_counts.clear();
  eb.err_ready = false;
}

// Returns the catalogue index, or kNotInCatalogue. It uses nothing from the Eb, which is why
// init_err can call it before err_ready is set.
std::uint16_t find_error(const Eb&, Code code) {
  const Hash& h = hash();
  // Starts at the code's bucket and runs on to the end of tab rather than stopping at the next
  // bucket. A known code is found within its own bucket; an unknown one costs a scan of the
  // remainder before the miss is returned.
  for (std::uint16_t pos = h.ref[bucket_of(code)]; pos < kCatalogueSize; ++pos) {
    if (kCatalogue[h.tab[pos]].code == code) return h.tab[pos];
  }
  return kNotInCatalogue;
}

// For reports tied to no file or record: the empty location leaves just the head before the colon,
// and file -1 keeps count_error from marking anything.
Code report_plain(Eb& eb, Code code, const char* place, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const Code r = report(eb, code, "", -1, place, fmt, ap);
  va_end(ap);
  return r;
}

Code report_rec(Eb& eb, Code code, std::uint32_t dba, const char* place, const char* fmt, ...) {
  char loc[48];
  // The DBA is split into file and slot, so the message reads like " in [3:7]". The buffer has
  // room for two ten-digit numbers, the longest 32-bit values.
  std::snprintf(loc, sizeof loc, " in [%u:%u]", dba_file(dba), dba_slot(dba));
  va_list ap;
  va_start(ap, fmt);
  // The file to mark is taken from the DBA itself. If a damaged DBA gives a number beyond the
  // table, the bounds checks further on leave the marks alone and the report is still made.
  const Code r = report(eb, code, loc, static_cast<int>(dba_file(dba)), place, fmt, ap);
  va_end(ap);
  return r;
}

// For faults of a file as a whole. The number is printed as given, even if it is out of range,
// while marking and naming the file depend on the bounds checks in count_error and report.
Code report_file(Eb& eb, Code code, int file, const char* place, const char* fmt, ...) {
  char loc[32];
  std::snprintf(loc, sizeof loc, " in file #%d", file);
  va_list ap;
  va_start(ap, fmt);
  const Code r = report(eb, code, loc, file, place, fmt, ap);
  va_end(ap);
  return r;
}

Code trace(Eb& eb, Code status, const char* place) {
  // Success and QUIT pass through untouched, so a caller can wrap any status in trace without
  // testing it first.
  if (status == 0 || status == QUIT) return status;
  // The empty detail leaves the catalogue text alone. A reference error returns its code again, so
  // each level that traces it prints another line with its own place, and each of those lines is
  // counted too.
  return report_plain(eb, status, place, "%s", "");
}

// Prints and exits with status 1; callers such as init_err rely on it not returning. It avoids
// report and the catalogue, because it is used when that table itself is found to be broken, and
// passes a null Eb to print_msg since there may be none.
void fatal_error(Code code, const char* place, const char* fmt, ...) {
  const char* text = "";
  switch (code) {
    case FATAL_MAX_DATA_SIZE:
      text = "Please increase the defined value of MAX_DATA_SIZE in \"libdef\" to at least %s.";
      break;
    case FATAL_BUILD_CONSTANT: text = "Incorrect #define: Please change the value of"; break;
    case FATAL_CATEGORY_ORDER: text = "Incorrect category for error code"; break;
    case FATAL_CODE_ORDER: text = "Incorrect Error Code after Code"; break;
    case FATAL_NOT_IN_HASH: text = "Error Code not found in error hash table:"; break;
    case FATAL_NULL_ENV: text = "The environment block is null."; break;
    case FATAL_NO_MEMORY: text = "Could not allocate"; break;
    case FATAL_NULL_POINTER: text = "Pointer variable is null:"; break;
    case FATAL_NO_DBD: text = "The '.dbd' file cannot be found.  Please check the given database path:"; break;
    case FATAL_KALREC_TABLE: text = "The kalrec table is inconsistant with the rec table:"; break;
    case FATAL_KALSET_TABLE: text = "The kalset table is inconsistant with the set table:"; break;
    case FATAL_DEP_TABLE: text = "Error in dep_tab entry"; break;
    default: break;
  }
  va_list ap;
  va_start(ap, fmt);
  // The caller's detail is formatted on its own and joined to the fixed text afterwards. An
  // unlisted code leaves the text empty, but detail and place are still printed.
  const std::string detail = vformat(fmt, ap);
  va_end(ap);
  print_msg(nullptr, 0, "%s %s [%s]", text, detail.c_str(), place == nullptr ? "" : place);
  std::fflush(stdout);
  std::exit(1);
}

// Builds a message for a status from the profile functions. path and section are fed to "%s" and
// must be valid strings, though section is not used when the file could not be opened.
std::string profile_error_text(std::uint32_t status, const char* path, const char* section) {
  const char* what = nullptr;
  switch (status) {
    // Handled apart because no section has been reached yet, so the message names the path alone.
    case PROFILE_OPEN_FAILED: {
      char buf[600];
      std::snprintf(buf, sizeof buf, "Error:  Can't Open %s File", path);
      return buf;
    }
    case PROFILE_NO_SECTION: what = "Section Not Found"; break;
    case PROFILE_NO_KEY: what = "Key Not Found"; break;
    case PROFILE_NEGATIVE: what = "Number Can't be Signed"; break;
    case PROFILE_NOT_NUMBER: what = "Non Digit Found"; break;
    case PROFILE_RANGE: what = "Number too Big"; break;
    case PROFILE_NOT_BOOLEAN: what = "Bad Boolean Value"; break;
    case PROFILE_END_OF_SECTION: what = "End of Section"; break;
    case PROFILE_QUOTE: what = "Bad Quote"; break;
    case PROFILE_WRITE_FAILED: what = "fputc error"; break;
    case PROFILE_SYNTAX: what = "Bad Syntax"; break;
    case PROFILE_BAD_ELEMENT: what = "Bad Enumeration Code"; break;
    case PROFILE_NO_FILENAME: what = "Filename Can't be Null"; break;
    case PROFILE_NO_SECTIONNAME: what = "Section Can't be Null"; break;
    case PROFILE_SECTION_EXISTS: what = "Duplicate Section"; break;
    case PROFILE_DUPLICATE_KEY: what = "Duplicate Key"; break;
    case PROFILE_SEEK_FAILED: what = "fseek error"; break;
    default: break;
  }
  char buf[700];
  // A status missing from the switch is shown as a hexadecimal number instead of being dropped.
  // Long paths or sections are cut to fit the buffer, which loses the end of the line, where the
  // reason stands.
  if (what == nullptr) {
    std::snprintf(buf, sizeof buf, "Error:  %s:  %s:  Undocumented error # %X", path, section, status);
  } else {
    std::snprintf(buf, sizeof buf, "Error:  %s:  %s:  %s", path, section, what);
  }
  return buf;
}

}  // namespace dbfix
