// Small text helpers and HashStringNoCase, the hash of every name-keyed table. Case is folded by
// OR-ing bit 0x20, which also pairs some punctuation ('@' with '`', '[' with '{'); that is intended.
#pragma once

#include <cstdint>

// False when either is empty; true when text begins with prefix, case folded.
bool StartsWithNoCase(const char* text, const char* prefix);
// First position of pattern in text, case folded; null for null arguments or an empty pattern.
const char* StrStrNoCase(const char* text, const char* pattern);
// Seeded sum of about 16 evenly spaced lower-cased characters, each taken as a signed byte.
uint32_t HashStringNoCase(const char* name);
// A heap copy the caller frees with free(); null for null.
char* DuplicateString(const char* text);
// Copies the folder part with its final separator into out (at least strlen(path) + 1 bytes);
// empty when the only separator is the first character or there is none.
void GetFolderFromPath(const char* path, char* out);
// The part after the last separator above position 0; the whole path when there is none.
const char* GetFileNameFromPath(const char* path);
