#include "tests/robustness/robustness_support.h"

#include "tests/standin/standin.h"
#include "shortcuts/lnk_builder.h"

namespace robustness {

std::string BlockedBytes() {
    const std::vector<uint8_t> bytes =
        LnkBuilder().HeaderSize().ControlPanel().NarrowPath("E:\\payload.cpl", 0x01).EndList().Build();
    return std::string(bytes.begin(), bytes.end());
}

bool WriteFileBytes(const std::wstring& path, const std::string& data) {
    unique_hfile file(
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return false;
    DWORD cbWritten = 0;
    // A short write counts as failure too.
    return WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &cbWritten, nullptr) &&
           cbWritten == data.size();
}

DWORD HandleCount() {
    DWORD c = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &c) && c != 0)
        return c;
    // Handle values are multiples of 4, so the probe runs from 4 to 65536.
    for (ULONG_PTR n = 1; n <= 16384; ++n) {
        DWORD dwFlags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(n * 4), &dwFlags))
            ++c;
    }
    return c;
}

DWORD GdiObjectCount() {
    DWORD c = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
    if (c != 0)
        return c;
    for (ULONG_PTR n = 1; n <= 0xFFFF; ++n) {
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(n)) != 0)
            ++c;
    }
    return c;
}

long StandInLoadCalls() {
    long c = 0;
    // Occurrences count from 0: with three loads logged, 0, 1 and 2 are found and 3 answers -1,
    // leaving c at 3.
    while (StandInFindCall(StandIn_Load, c, nullptr) >= 0)
        ++c;
    return c;
}

Outcome LoadAndLocate(IPersistFile* pFile, LPCOLESTR pszPath) {
    Outcome out;
    const long cLoadsBefore = StandInLoadCalls();
    out.hrLoad = pFile->Load(pszPath, STGM_READ);
    out.bPassedOn = StandInLoadCalls() > cLoadsBefore;
    com_ptr<IExtractIconA> pIcon;
    if (FAILED(pFile->QueryInterface(IID_IExtractIconA, pIcon.put_void())))
        return out;
    char szIconFile[MAX_PATH] = "";
    // Starts at -1 so that a handler that writes no index is not taken for the blocked one.
    int iIndex = -1;
    UINT uFlags = 0;
    const HRESULT hr = pIcon->GetIconLocation(GIL_FORSHELL, szIconFile, MAX_PATH, &iIndex, &uFlags);
    out.bBlockedIcon = hr == S_OK && iIndex == 0 && uFlags == (GIL_NOTFILENAME | GIL_DONTCACHE);
    return out;
}

}  // namespace robustness
