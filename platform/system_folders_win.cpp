// The six trusted folders as the running system reports them, asked anew on every call.
#include "platform/system_folders.h"

#include <windows.h>
#include <shlobj.h>

#include "win32/raii.h"

namespace {

#ifndef _WIN64
// Where the 64-bit program-files folder is written down, read in the 64-bit view: in a 32-bit
// process under WOW64 the program-files folder is the 32-bit one ("C:\Program Files (x86)"),
// while the guard trusts the same six folders in every process. On 32-bit Windows the view
// flag is ignored and the one view holds the one folder.
const char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// ProgramFilesDir from the 64-bit view, a REG_SZ that fits kMaxPath characters with its NUL,
// as a string ended by a NUL. query reads the value from the open key in the caller's form.
template <typename Char, typename Query>
BOOL ReadProgramFiles64(Char* psz, Query query) {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCurrentVersionKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
        return FALSE;
    DWORD dwType = REG_NONE;
    DWORD cb = kMaxPath * sizeof(Char);
    if (query(key.get(), &dwType, reinterpret_cast<BYTE*>(psz), &cb) != ERROR_SUCCESS || dwType != REG_SZ ||
        cb < sizeof(Char))
        return FALSE;
    psz[cb / sizeof(Char) - 1] = 0;
    return TRUE;
}
#endif

struct NarrowApi {
    using Char = char;
    static UINT SystemDirectory(char* psz) { return GetSystemDirectoryA(psz, kMaxPath); }
    static DWORD ShortPath(const char* pszLong, char* psz) { return GetShortPathNameA(pszLong, psz, kMaxPath); }
    static BOOL SpecialFolder(char* psz, int csidl) { return SHGetSpecialFolderPathA(nullptr, psz, csidl, FALSE); }
#ifndef _WIN64
    static BOOL ProgramFiles64(char* psz) {
        return ReadProgramFiles64(psz, [](HKEY hKey, DWORD* pdwType, BYTE* pb, DWORD* pcb) {
            return RegQueryValueExA(hKey, "ProgramFilesDir", nullptr, pdwType, pb, pcb);
        });
    }
#endif
};

struct WideApi {
    using Char = wchar_t;
    static UINT SystemDirectory(wchar_t* psz) { return GetSystemDirectoryW(psz, kMaxPath); }
    static DWORD ShortPath(const wchar_t* pszLong, wchar_t* psz) { return GetShortPathNameW(pszLong, psz, kMaxPath); }
    static BOOL SpecialFolder(wchar_t* psz, int csidl) { return SHGetSpecialFolderPathW(nullptr, psz, csidl, FALSE); }
#ifndef _WIN64
    static BOOL ProgramFiles64(wchar_t* psz) {
        return ReadProgramFiles64(psz, [](HKEY hKey, DWORD* pdwType, BYTE* pb, DWORD* pcb) {
            return RegQueryValueExW(hKey, L"ProgramFilesDir", nullptr, pdwType, pb, pcb);
        });
    }
#endif
};

// The program-files folder of the system's own bitness.
template <typename Api>
BOOL ProgramFilesFolder(typename Api::Char* psz) {
#ifndef _WIN64
    return Api::ProgramFiles64(psz);
#else
    return Api::SpecialFolder(psz, CSIDL_PROGRAM_FILES);
#endif
}

// A character count from a call that answers 0 on failure and more than 259 when the
// buffer is too small: 0 means the entry is absent.
uint32_t FittingLength(DWORD cch) { return cch != 0 && cch < kMaxPath ? cch : 0; }

template <typename Char>
uint32_t TerminatedLength(const Char* psz) {
    uint32_t cch = 0;
    while (cch < kMaxPath && psz[cch] != 0)
        ++cch;
    return cch < kMaxPath ? cch : 0;
}

template <typename Api>
struct LongAndShort {
    typename Api::Char szLong[kMaxPath];
    typename Api::Char szShort[kMaxPath];
    uint32_t cchLong = 0;
    uint32_t cchShort = 0;

    void AddShortForm() {
        if (cchLong != 0)
            cchShort = FittingLength(Api::ShortPath(szLong, szShort));
    }
};

template <typename Char, typename ApiChar>
void Store(TrustedFolder<Char>& entry, const ApiChar* psz, uint32_t cch) {
    for (uint32_t n = 0; n < cch; ++n)
        entry.sz[n] = static_cast<Char>(psz[n]);
    entry.sz[cch] = 0;
    entry.cchFolder = cch;
}

template <typename Api, typename Char>
void Fill(TrustedFolderSetT<Char>& set) {
    LongAndShort<Api> folders[3];

    folders[0].cchLong = FittingLength(Api::SystemDirectory(folders[0].szLong));
    for (int n = 0; n < 2; ++n) {
        LongAndShort<Api>& folder = folders[n + 1];
        folder.szLong[0] = 0;
        if (n == 0 ? ProgramFilesFolder<Api>(folder.szLong) : Api::SpecialFolder(folder.szLong, CSIDL_PROGRAM_FILESX86))
            folder.cchLong = TerminatedLength(folder.szLong);
    }

    for (int n = 0; n < 3; ++n) {
        folders[n].AddShortForm();
        Store(set.entries[2 * n], folders[n].szLong, folders[n].cchLong);
        Store(set.entries[2 * n + 1], folders[n].szShort, folders[n].cchShort);
    }
}

// Characters that every code page Windows can take for its ANSI or file-API code page
// (the ANSI and OEM code pages, UTF-8) writes as the same single byte, both ways: letters,
// digits, and the punctuation of the usual folder names and their short forms. Not every
// printable ASCII character: the Arabic OEM code page 864 writes '%' otherwise.
bool IsSameInEveryCodePage(char16_t ch) {
    if ((ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9'))
        return true;
    switch (ch) {
    case u'\\':
    case u':':
    case u'.':
    case u' ':
    case u'_':
    case u'-':
    case u'(':
    case u')':
    case u'~': return true;
    default: return false;
    }
}

}  // namespace

bool SystemFolderSource::NarrowFromWide(const WideFolderSet& wide, NarrowFolderSet& narrow) const {
    for (const TrustedFolder<char16_t>& entry : wide.entries) {
        // An absent value may be absent for a reason of its form: ask.
        if (entry.cchFolder == 0)
            return false;
        for (uint32_t n = 0; n < entry.cchFolder; ++n)
            if (!IsSameInEveryCodePage(entry.sz[n]))
                return false;
    }
    for (int n = 0; n < WideFolderSet::kCount; ++n)
        Store(narrow.entries[n], wide.entries[n].sz, wide.entries[n].cchFolder);
    return true;
}

void SystemFolderSource::GetNarrow(NarrowFolderSet& set) const { Fill<NarrowApi>(set); }

void SystemFolderSource::GetWide(WideFolderSet& set) const { Fill<WideApi>(set); }

namespace {

void AddNarrowForm(const wchar_t* psz, AddedFolders& added) {
    char sz[2 * kMaxPath];
    BOOL bLossy = FALSE;
    const int cb = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, psz, -1, sz, sizeof sz, nullptr, &bLossy);
    if (cb > 1 && !bLossy)
        added.narrow.Add(sz, static_cast<uint32_t>(cb - 1));
}

}  // namespace

void AddFolderForms(const wchar_t* psz, uint32_t cch, AddedFolders& added) {
    if (cch == 0 || cch >= kMaxPath)
        return;
    wchar_t szLong[kMaxPath];
    for (uint32_t n = 0; n < cch; ++n)
        szLong[n] = psz[n];
    szLong[cch] = 0;
    added.wide.Add(szLong, cch);
    AddNarrowForm(szLong, added);
    wchar_t szShort[kMaxPath];
    const uint32_t cchShort = FittingLength(GetShortPathNameW(szLong, szShort, kMaxPath));
    if (cchShort != 0 && lstrcmpW(szShort, szLong) != 0) {
        added.wide.Add(szShort, cchShort);
        AddNarrowForm(szShort, added);
    }
}
