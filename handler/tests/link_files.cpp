#include "handler/tests/link_files.h"

#include <shellapi.h>

#include "com/raii.h"

std::string LinkBytes(LinkKind kind) {
    std::string data(76, '\0');
    data[0] = 0x4C;                       // header size
    data[20] = 0x01;                      // link flags: an item-identifier list follows
    std::string items;
    // Control Panel item: size, type 0x2E, a pad byte, the class identifier at offset 4.
    static const unsigned char kControlPanel[] = {0x14, 0x00, 0x2E, 0x00, 0x20, 0x20, 0xEC,
                                                  0x21, 0xEA, 0x3A, 0x69, 0x10, 0xA2, 0xDD,
                                                  0x08, 0x00, 0x2B, 0x30, 0x30, 0x9D};
    items.append(reinterpret_cast<const char*>(kControlPanel), sizeof kControlPanel);
    // The judged item: type 0x71 is allowed behind a Control Panel item, type 0x01 is not.
    const char chType = kind == LinkKind::Harmless ? 0x71 : 0x01;
    items += std::string("\x04\x00", 2) + chType + '\0';
    items += std::string("\x00\x00", 2);
    const unsigned cbList = static_cast<unsigned>(items.size());
    data += static_cast<char>(cbList & 0xFF);
    data += static_cast<char>(cbList >> 8);
    return data + items;
}

TempFolder::TempFolder() {
    WCHAR wszTemp[MAX_PATH];
    GetTempPathW(MAX_PATH, wszTemp);
    m_path = std::wstring(wszTemp) + L"drovik-handler-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount()) + L"\\";
    CreateDirectoryW(m_path.c_str(), nullptr);
}

TempFolder::~TempFolder() {
    // SHFileOperation wants a double-NUL-terminated list without the final backslash.
    std::wstring from = m_path.substr(0, m_path.size() - 1);
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
}

std::wstring TempFolder::Write(const std::wstring& name, LinkKind kind) {
    const std::wstring path = m_path + name;
    unique_hfile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::wstring();
    const std::string data = LinkBytes(kind);
    DWORD cbWritten = 0;
    if (!WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &cbWritten, nullptr) ||
        cbWritten != data.size())
        return std::wstring();
    return path;
}
