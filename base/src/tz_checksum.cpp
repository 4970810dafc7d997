/*
 * Finds the name of the time zone rules file from an ini file and checksums a rules file with
 * CRC-16 from seed 0.
 */
#include "base/tz_checksum.h"

#include "base/ntsys.h"
#include "base/profile.h"

MV_Status TimeZoneRulesFileName(const char* iniFile, char* rulesFile, std::uint32_t size) {
  return MV_GetProfileStr(iniFile, "TIMEZONE", "rules", rulesFile, size, kTzDefaultRulesFile);
}

MV_Status TimeZoneRulesChecksum(const char* rulesFile, std::uint16_t* checksum) {
  return Crc16File(rulesFile, 0, checksum);
}
