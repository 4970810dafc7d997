// The resource agenda core shared by kalcpinr and kalcpoutr: it lists the
// resources of export files, imports one export file into a resource's
// agenda (making the resource when asked) or exports a resource's agenda,
// driven only by the core argument vector that the program's main built.
// Also the filter parser and formatter of resources and the search that
// finds the resources a filter names.
//
// The filter of a resource: "R=Room 1/N=12/CA=20/LOC=.../S=.../G=.../
// PHONE=.../PSW=.../ID=.../EXT=.../FAX=...", keys in either case, a
// backslash keeping the next character in the value. The parser and the
// search keep the names of the user core's and live in namespace kalcpr.
//
// kalcprex blocks on the engine for the whole run and prints its report on
// standard output. Nothing returned here is owned by the caller but the
// sorted list of ResourceSelectAndEnum.
#pragma once

#include <cstdint>
#include <vector>

#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"

// Runs one job. The answer is the status after the failure table (99 and
// the quiet outcomes become 0; 106 and 107 keep their value); *outcome,
// when given, receives the status before that table.
MV_Status kalcprex(int argc, char** argv, MV_Status* outcome = nullptr);

// The filter text of a resource into buffer (255 characters and its NUL):
// name, number and capacity, and with full the other fields, the password
// included as it is (a listing on screen masks it).
MV_Status Kalcpr_FormatItem(BaseAccess* ba, char* buffer, const KalItem* item, bool full);

namespace kalcpr {

// Sets the resource fields that the filter names; upper-cases each key in
// place. 0, CPU_FILTER_BAD_KEY or CPU_FILTER_NO_EQUALS. "ID=<digits>"
// sets the item id, "ID=*" leaves it 0.
MV_Status FillItemStruct(char* filter, KalItem* item);

// CPU_FILTER_BAD_KEY when text does not begin with key, CPU_FILTER_NO_EQUALS
// when the character after the key is not "=", else copies the value (at
// most fieldSize - 1 characters) and answers 0.
MV_Status CopyIfKeyMatch(char* field, std::uint32_t fieldSize, const char* text, const char* key);

// The resources of the session's node that the filter matches: *count of
// them, the first into *first and, when sorted is given, all of them by
// name. A filter with an item id names that item alone.
MV_Status ResourceSelectAndEnum(BaseAccess* ba, const char* filter, KalItem* first, std::vector<KalItem>* sorted,
                                std::uint32_t* count);

// Whether the record's resource fields match the pattern's: "*..." matches
// anything, "text*" what begins with text, anything else the same text.
bool WildcardMatch(const KalItem& record, const KalItem& pattern);
bool WildcardFieldMatch(const char* field, const char* pattern, std::uint32_t size);

// Prints ". <full text>/ID=<id>" for every resource that the filter
// matches, the password masked.
MV_Status ListItems(BaseAccess* ba, const char* filter);

}  // namespace kalcpr
