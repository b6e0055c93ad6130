// The shortcut file on Windows: CreateFileA, one ReadFile, CloseHandle, and the structured
// exception guard around the walk.
#include "platform/link_file.h"

#include <windows.h>

#include <cstdio>

namespace {

class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE h) : m_h(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }
    HANDLE get() const { return m_h; }
    explicit operator bool() const { return m_h != INVALID_HANDLE_VALUE; }
    void reset() {
        if (m_h != INVALID_HANDLE_VALUE)
            CloseHandle(m_h);
        m_h = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_h;
};

// Every exception that reaches the guard is announced; only access violations stop here.
int FaultFilter(DWORD dwCode) {
    std::puts("in filter.");
    std::fflush(stdout);
    return dwCode == EXCEPTION_ACCESS_VIOLATION ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

// The guarded work sits in a called function: clang's __try covers faults raised in
// callees, not in the straight-line code of the __try body.
bool WalkOrCatchFault(const uint8_t* pbData, uint32_t cbRead, const TrustedFolderSource& source,
                      LinkFinding* pFinding, LinkVerdict* pVerdict) {
    __try {
        *pVerdict = InspectLinkData(pbData, cbRead, source, pFinding);
        return true;
    } __except (FaultFilter(GetExceptionCode())) {
        return false;
    }
}

// False when an access violation abandoned the walk. An exception that passes on unwinds
// this frame without running C++ destructors of the frames above (the mingw runtime
// leaves them to C++ exceptions), so the file is closed here on that way out.
bool RunGuarded(UniqueHandle& file, const uint8_t* pbData, uint32_t cbRead, const TrustedFolderSource& source,
                LinkFinding* pFinding, LinkVerdict* pVerdict) {
    bool bWalked = false;
    __try {
        bWalked = WalkOrCatchFault(pbData, cbRead, source, pFinding, pVerdict);
    } __finally {
        if (AbnormalTermination())
            file.reset();
    }
    return bWalked;
}

}  // namespace

LinkVerdict InspectLinkFile(const char* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding) {
    LinkData data;
    return InspectLinkFile(pszFileName, source, pFinding, &data);
}

LinkVerdict InspectLinkFile(const char* pszFileName, const TrustedFolderSource& source, LinkFinding* pFinding,
                            LinkData* pData) {
    if (pFinding)
        *pFinding = LinkFinding{};
    pData->cbRead = 0;

    UniqueHandle file(CreateFileA(pszFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return LinkVerdict::Unreadable;

    uint8_t* const buffer = pData->ab;
    DWORD cbRead = 0;
    if (!ReadFile(file.get(), buffer, kLinkReadSize, &cbRead, nullptr))
        return LinkVerdict::Unreadable;
    pData->cbRead = cbRead;

    LinkVerdict verdict = LinkVerdict::Harmless;
    if (!RunGuarded(file, buffer, cbRead, source, pFinding, &verdict)) {
        if (pFinding)
            *pFinding = LinkFinding{};
        return LinkVerdict::Harmless;
    }
    return verdict;
}

LinkVerdict InspectLinkFile(const char* pszFileName) {
    const SystemFolderSource source;
    return InspectLinkFile(pszFileName, source);
}
