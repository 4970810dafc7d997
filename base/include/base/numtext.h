// Number texts from which log lines are built. None of the *Format writers
// adds a terminator; each returns the number of characters written.
#pragma once

#include <cstdint>

// radix: 'D' decimal, 'O' octal, 'X' upper-case hexadecimal; any other letter writes nothing.
std::uint32_t UIntRadixFormat(std::uint32_t value, char* out, char radix);
std::uint32_t U32HexFormat(std::uint32_t value, char* out);  // exactly 8 digits
std::uint32_t U8HexFormat(std::uint8_t value, char* out);    // exactly 2 digits
std::uint32_t IntDecFormat(std::int32_t value, char* out);
// "Ox" + upper-case hexadecimal, as a terminated text in buf[size] (zero-filled first).
void ErrCodeHexFormat(std::uint32_t value, char* buf, std::uint32_t size);
// Decimal, no prefix, terminated, into buf[size].
void ErrCodeDecFormat(std::uint32_t value, char* buf, std::uint32_t size);
void StrReverse(char* s, std::uint32_t n);
std::uint32_t StrCopyNoTerm(char* dst, const char* src);
int U32Compare(const void* a, const void* b, std::uint32_t n);

// Digits most significant first, no terminator; returns their number.
std::uint32_t UIntRadixText(std::uint32_t value, char* out, char radix);
