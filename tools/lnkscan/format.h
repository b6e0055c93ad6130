// The output lines of lnkscan, with every byte that could mislead a reader escaped.
#pragma once

#include <string>

#include "tools/lnkscan/scan.h"

// A file-system path: UTF-8 characters kept except controls and invisible format marks,
// backslash doubled, tab/newline/CR as \t \n \r, others \uHHHH, undecodable bytes \xHH.
std::string EscapeFilePath(const std::string& path);
// Bytes compared as stored: printable ASCII kept (backslash and quote escaped), others \xHH.
std::string EscapeNarrow(const std::string& bytes);
// UTF-16 units: printable ASCII kept (backslash and quote escaped), others \uHHHH.
std::string EscapeWide(const std::u16string& units);

// JSON string bodies, ASCII only. Bytes are read as UTF-8 (undecodable ones as \udcHH);
// narrow held paths as one code point per byte; wide ones unit by unit.
std::string JsonUtf8(const std::string& text);
std::string JsonBytes(const std::string& bytes);
std::string JsonUnits(const std::u16string& units);

const char* VerdictName(LinkVerdict verdict);
// The way into the Control Panel, as both output forms name it.
const char* WayName(LinkWay way);
std::string FormatText(const std::string& path, const ScanResult& result);
std::string FormatJson(const std::string& path, const ScanResult& result);
