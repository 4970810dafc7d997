// The user agenda core shared by kalcpinu and kalcpoutu: it lists export
// files, imports one export file into a user's agenda or exports a user's
// agenda, driven only by the core argument vector that the program's main
// built. Also the X.400 filter parser and formatter of user items and the
// value the utilities sign on with as the system operator.
//
// kalcpuex blocks on the engine for the whole run and prints its report on
// standard output. Nothing returned here is owned by the caller.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "client/baseaccess.h"
#include "protocol/kal_structs.h"

// Runs one job. The answer is the status after the failure table (106, 107
// and a few others are turned into 0 once their message is printed);
// *outcome, when given, receives the status before that table, so that a
// main can tell a job done (0) from one refused.
MV_Status kalcpuex(int argc, char** argv, MV_Status* outcome = nullptr);

// Writes "[section]", " host = ..." and " nodeId = ..." into fileName,
// which the caller created (exclusively) beforehand. 105 on failure.
MV_Status CreateIniFile(const char* fileName, const char* section, int nodeId, const char* host);

// The value of a word of digits; no character is checked.
std::uint32_t DecimalStringValue(const char* text);

// Sets the X.400 fields that the filter names ("S=x/G=y/OU1=z", keys in
// either case, a backslash keeping the next character in the value).
// Upper-cases the key letters in place. 0, CPU_FILTER_BAD_KEY or
// CPU_FILTER_NO_EQUALS.
MV_Status FillItemStruct(char* filter, KalItem* item);

// Copies a value up to "/" or the end, a backslash taking the next character
// as it is; at most fieldSize - 1 characters are kept, NUL-terminated.
// Answers the position just past the value (at its "/" or the end).
const char* X400FieldCopy(char* field, const char* text, std::uint32_t fieldSize);

// Empties the name block and the address block.
void X400FieldsClear(KalItem* item);

// The X.400 text of a user into buffer (255 characters and its NUL): the
// name fields, and with full the address fields too.
MV_Status Kalcpu_FormatItem(BaseAccess* ba, char* buffer, const KalItem* item, bool full);

// Prints ". <full X.400 text>/ID=<id>" for every user that the filter
// matches ("S=*" is every user of the node).
MV_Status ListItems(BaseAccess* ba, const char* filter);

// Turns the date words (start words, "--", end words, "--") into engine
// times; 1 and 0xFFFFFFFF when no date is given. The dates are read in the
// time zone of the user `item`.
MV_Status ParseDateCLArgs(char** words, int count, std::uint32_t* start, std::uint32_t* end, BaseAccess* ba,
                          const KalItem* item);

// The sign-on flags word for the system operator (password may be null).
std::uint32_t SysOpPasswordHash(const char* password);

// CRC-16/MCRF4XX helpers (reflected CCITT polynomial).
std::uint16_t Crc16Compute(std::uint16_t start, const void* bytes, std::uint16_t count);
std::uint16_t Crc16ComputeLong(std::uint16_t start, const void* bytes, std::uint32_t count);
std::uint32_t Crc16ComputePair(std::uint32_t start, const void* bytes, std::uint32_t count);
std::uint16_t Crc16Update(std::uint16_t crc, std::uint8_t byte);
