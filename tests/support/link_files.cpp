/*
 * Builds shortcut bytes whose two kinds differ in a single item type, and writes them into a
 * folder deleted with its owner. Writing by kind goes through writing by bytes, so both report
 * failure as an empty path. The stored folder path keeps its final backslash, so file names are
 * appended directly.
 */
#include "tests/support/link_files.h"

#include <shellapi.h>

#include "win32/raii.h"
#include "shortcuts/lnk_builder.h"

std::string LinkBytes(LinkKind kind) {
    // The judged item: type 0x71 is allowed behind a Control Panel item, type 0x01 is not.
    const uint8_t bType = kind == LinkKind::Harmless ? 0x71 : 0x01;
    const std::vector<uint8_t> bytes = LnkBuilder().HeaderSize().ControlPanel().Item(bType, 4, 0x00).EndList().Build();
    return std::string(bytes.begin(), bytes.end());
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
    // This NUL and the one that c_str() supplies make up the pair.
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
}

std::wstring TempFolder::Write(const std::wstring& name, LinkKind kind) { return Write(name, LinkBytes(kind)); }

std::wstring TempFolder::Write(const std::wstring& name, const std::string& data) {
    const std::wstring path = m_path + name;
    unique_hfile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::wstring();
    DWORD cbWritten = 0;
    // A short write counts as failure too, so a returned path names a completely written file.
    if (!WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &cbWritten, nullptr) ||
        cbWritten != data.size())
        return std::wstring();
    return path;
}
