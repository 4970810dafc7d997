/*
 * Compares the log's own printf-like expansion with fixed texts, including its hex dump and its
 * handling of null arguments and unfinished conversions, and checks how its bounded buffer cuts
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../src/log_internal.h"
#include "base/numtext.h"

namespace {

std::string Format(const char* format, ...) {
  char buf[512];
  mvlog::TextBuf out(buf, sizeof buf);
  va_list args;
  va_start(args, format);
  mvlog::FormatExpand(out, format, args);
  va_end(args);
  return std::string(out.view());
}

// Must not be reached with a null argument, since strlen would read through it; the null case
// below expects empty output.
char* Describe(void* p) {
  const char* text = static_cast<const char*>(p);
  char* copy = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(copy, text);
  return copy;
}

char* Nothing(void*) { return nullptr; }

std::string Hex8(const void* p) {
  char digits[8];
  // Keeps the low 32 bits of the address; digits has no room for a terminator, hence the explicit
  // length below.
  U32HexFormat(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)), digits);
  return std::string(digits, 8);
}

TEST(LogFormat, Conversions) {
  char node[] = "node 12";
  // %b prints only the low byte: 0x1FF gives 255.
  const std::pair<std::string, std::string> cases[] = {
      {Format("%b", 0x1FF), "255"},
      {Format("%c%c", 'o', 'k'), "ok"},
      {Format("%d %ld", -2147483647 - 1, 17), "-2147483648 17"},
      {Format("%u %lu", 4294967295u, 0u), "4294967295 0"},
      {Format("%o %lo", 8u, 511u), "10 777"},
      {Format("%x %lx", 0xABCDEFu, 0u), "ABCDEF 0"},
      {Format("%p", reinterpret_cast<void*>(0x1F)), "1F"},
      {Format("[%s] [%s]", "text", static_cast<const char*>(nullptr)), "[text] [(null)]"},
      {Format("%f|", Describe, node), "node 12|"},
      {Format("%f|%f|", Describe, nullptr, Nothing, node), "||"},
      {Format("100%% %l%q %y"), "100% %q y"},
      {Format("%d%s%u", 1, "-", 2u), "1-2"},
      {Format("cut at %"), "cut at "},
      {Format("cut at %l"), "cut at "},
      {Format("%m", "abc", 0u), ""},
      {Format("%m", static_cast<const void*>(nullptr), 16u), ""},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(LogFormat, MemoryDumpOfTwentyBytes) {
  unsigned char bytes[20];
  // The literal is split because \x80 would otherwise take the hex digits ABCD into its escape.
  const char* text =
      "Hello, world!\x01\x7F\x80"
      "ABCD";
  std::copy_n(text, 20, bytes);
  const std::string expected = Hex8(bytes) +
                               "  48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 21 01 7F 80   Hello, world!...\n" +
                               Hex8(bytes + 16) + "  41 42 43 44" + std::string(12 * 3, ' ') + "   ABCD";
  EXPECT_EQ(Format("%m", bytes, 20u), expected);
}

TEST(LogFormat, TextIsCutToTheBuffer) {
  char buf[8];
  mvlog::TextBuf out(buf, sizeof buf);
  // One of the 8 bytes is held back, so 7 characters fit; after release the newline takes the
  // eighth and the '!' is dropped.
  out.hold_back(1);
  out.put("0123456789");
  EXPECT_EQ(out.view(), "0123456");
  out.release();
  out.put("\n!");
  EXPECT_EQ(out.view(), "0123456\n");
}

}  // namespace
