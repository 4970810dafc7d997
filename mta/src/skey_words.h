// The six-word form's dictionary (internal).
#pragma once

constexpr int kSKeyWordCount = 2048;
constexpr int kSKeyShortWords = 571;  // entries 0 to 570 have one to three letters
extern const char* const kSKeyWords[kSKeyWordCount];
