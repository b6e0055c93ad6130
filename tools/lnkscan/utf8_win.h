// The wide names of the Windows file system and command line in lnkscan's UTF-8.
#pragma once

#include <cstddef>
#include <string>

// UTF-16 names to the UTF-8 that lnkscan carries and prints, and back, exactly: a unit
// without its pair (possible in a Windows name) travels as the three-byte form of its value.
std::string NameToUtf8(const wchar_t* pszName, size_t cch);
std::wstring Utf8ToName(const std::string& text);
