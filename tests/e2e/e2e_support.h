// What the end-to-end tests share: running a program as the shell's side would, and reading
// the lines and fields it writes.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "win32/raii.h"

namespace e2e {

// The registry names the end-to-end tests know the way an outside program does, spelled out
// rather than taken from the product's headers.
inline constexpr char kIconHandlerKey[] = "lnkfile\\shellex\\IconHandler";
inline constexpr char kDrovikClsid[] = "{5A3E7C21-8B4D-4e6f-9E12-C7D4A8B36F05}";
inline constexpr char kStandInClsid[] = "{9C1E5B70-3D2A-4F6B-8A41-5E7D2C9B1A03}";

// A string value of the icon-handler key; "<none>" when it cannot be read.
inline std::string ReadHandlerValue(const char* pszName) {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, kIconHandlerKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return "<none>";
    char sz[600] = "";
    DWORD cb = sizeof sz - 1;
    DWORD dwType = 0;
    if (RegQueryValueExA(key.get(), pszName, nullptr, &dwType, reinterpret_cast<BYTE*>(sz), &cb) != ERROR_SUCCESS)
        return "<none>";
    return dwType == REG_SZ ? std::string(sz) : "<not REG_SZ>";
}

inline void WriteHandlerDefault(const std::string& value) {
    unique_hkey key;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, kIconHandlerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
        ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1)),
              ERROR_SUCCESS);
}

// Runs a program with its standard output in a file; returns its exit code.
inline DWORD RunProgram(const std::string& commandLine, const std::string& outFile) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    unique_hfile out(CreateFileA(outFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out)
        return 0xFFFFFFFF;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.get();
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::string mutableLine = commandLine;
    if (!CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 0xFFFFFFFE;
    unique_handle process(pi.hProcess), thread(pi.hThread);
    WaitForSingleObject(process.get(), 60000);
    DWORD dwExit = 0xFFFFFFFD;
    GetExitCodeProcess(process.get(), &dwExit);
    return dwExit;
}

inline std::vector<std::string> Lines(const std::string& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

inline std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, sep);)
        fields.push_back(field);
    return fields;
}

// "key=value" fields of one shellicon line.
inline std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> fields;
    for (const std::string& field : Split(line, '\t')) {
        size_t eq = field.find('=');
        if (eq != std::string::npos)
            fields[field.substr(0, eq)] = field.substr(eq + 1);
    }
    return fields;
}

}  // namespace e2e
