// The time-zone rules file an initialisation file names ([TIMEZONE] rules)
// and the checksum its [TIMEZONE] section carries for it. The engine gives a
// client the rules only while the two agree; node creation writes the
// checksum with the same functions, so that both compute it alike. Reads
// the files only; nothing is kept.
#pragma once

#include <cstdint>

#include "base/status.h"

inline constexpr char kTzDefaultRulesFile[] = "/users/kalvor/misc/timezone.ini";

// [TIMEZONE] rules of iniFile into rulesFile (size bytes); a missing section
// or key gives the default file, with the profile reader's status
// (PROFILE_NO_SECTION, PROFILE_NO_KEY) for the caller to judge.
[[nodiscard]] MV_Status TimeZoneRulesFileName(const char* iniFile, char* rulesFile, std::uint32_t size);

// The checksum [TIMEZONE] checksum must hold for rulesFile: the CRC-16 of the
// file read in text mode from 0 (Crc16File); CRC16_FILE_CANT_OPEN when the
// file cannot be read.
[[nodiscard]] MV_Status TimeZoneRulesChecksum(const char* rulesFile, std::uint16_t* checksum);
