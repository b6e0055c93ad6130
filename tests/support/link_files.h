// Shortcut files for the tests, written to a folder of their own that goes with the owner.
#pragma once

#include <windows.h>

#include <string>

enum class LinkKind {
    Harmless,  // a Control Panel item followed by an allowed item
    Blocked,   // a Control Panel item followed by an item of a type not allowed there
};

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return m_path; }  // ends with a backslash
    // Writes a shortcut of the given kind; returns its full path (empty on failure).
    std::wstring Write(const std::wstring& name, LinkKind kind);
    // Writes these bytes as the file; returns its full path (empty on failure).
    std::wstring Write(const std::wstring& name, const std::string& data);

private:
    std::wstring m_path;
};

// The bytes of a shortcut file of the given kind.
std::string LinkBytes(LinkKind kind);
