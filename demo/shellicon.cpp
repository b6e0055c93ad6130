// The shell's side of a shortcut's icon, and nothing more: the class registered as the
// icon handler of lnkfile is created through COM, loaded with the shortcut and asked for
// the icon in the order and with the arguments of the Windows shell. One line per shortcut:
//   n=N <tab> file=PATH <tab> create=HR <tab> load=HR <tab> location=HR <tab> icon_file=TEXT
//   <tab> index=I <tab> flags=0xF <tab> extract=HR <tab> icons=handler|shell|none
//   <tab> large=WxH|- <tab> small=WxH|-
// Fields after a failed step are left out. --icons DIR writes N-large.rgba and N-small.rgba:
// "RGBA", width and height as 32-bit little-endian, then top-down rows of R,G,B,A bytes.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

#include "win32/raii.h"
#include "win32/shell_client.h"

namespace {

// Control characters and tabs would break the line format.
std::string Field(const char* psz) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(psz); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\x%02x", *p);
            out += sz;
        } else {
            out.push_back(static_cast<char>(*p));
        }
    }
    return out;
}

std::wstring Widen(const char* psz) {
    int cch = MultiByteToWideChar(CP_ACP, 0, psz, -1, nullptr, 0);
    if (cch <= 0)
        return {};
    std::wstring out(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_ACP, 0, psz, -1, &out[0], cch);
    out.resize(static_cast<size_t>(cch - 1));
    return out;
}

void PrintHr(const char* pszName, HRESULT hr) { std::printf("\t%s=0x%08lx", pszName, static_cast<unsigned long>(hr)); }

// The 32-bit pixels of an icon, with alpha from the mask where the image has none.
bool IconPixels(HICON hIcon, int& cx, int& cy, std::vector<unsigned char>& rgba) {
    ICONINFO info{};
    if (!GetIconInfo(hIcon, &info))
        return false;
    unique_hbitmap color(info.hbmColor), mask(info.hbmMask);
    if (!color)
        return false;
    BITMAP bm{};
    if (!GetObjectW(color.get(), sizeof bm, &bm))
        return false;
    cx = bm.bmWidth;
    cy = bm.bmHeight;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = cx;
    bi.bmiHeader.biHeight = -cy;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    unique_screen_dc dc(GetDC(nullptr));
    std::vector<unsigned char> bgra(static_cast<size_t>(cx) * cy * 4);
    if (GetDIBits(dc.get(), color.get(), 0, cy, bgra.data(), &bi, DIB_RGB_COLORS) != cy)
        return false;
    bool bHasAlpha = false;
    for (size_t i = 3; i < bgra.size(); i += 4)
        bHasAlpha |= bgra[i] != 0;
    std::vector<unsigned char> maskBits(bgra.size(), 0);
    if (!bHasAlpha && mask)
        GetDIBits(dc.get(), mask.get(), 0, cy, maskBits.data(), &bi, DIB_RGB_COLORS);
    rgba.resize(bgra.size());
    for (size_t i = 0; i < bgra.size(); i += 4) {
        rgba[i] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i];
        rgba[i + 3] = bHasAlpha ? bgra[i + 3] : (maskBits[i] ? 0 : 255);  // mask white: transparent
    }
    return true;
}

void WriteLe32(std::FILE* pFile, unsigned v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, pFile);
}

// Prints "\tname=WxH" (or "-") and writes the image file when asked.
void ReportIcon(const char* pszName, HICON hIcon, const std::wstring& iconDir, int n) {
    int cx = 0, cy = 0;
    std::vector<unsigned char> rgba;
    if (hIcon == nullptr || !IconPixels(hIcon, cx, cy, rgba)) {
        std::printf("\t%s=-", pszName);
        return;
    }
    std::printf("\t%s=%dx%d", pszName, cx, cy);
    if (iconDir.empty())
        return;
    std::wstring path = iconDir + L"\\" + std::to_wstring(n) + L"-" + Widen(pszName) + L".rgba";
    std::FILE* pFile = _wfopen(path.c_str(), L"wb");
    if (pFile == nullptr)
        return;
    std::fwrite("RGBA", 1, 4, pFile);
    WriteLe32(pFile, static_cast<unsigned>(cx));
    WriteLe32(pFile, static_cast<unsigned>(cy));
    std::fwrite(rgba.data(), 1, rgba.size(), pFile);
    std::fclose(pFile);
}

bool ReadIconHandler(CLSID& clsid, std::string& text) {
    unique_hkey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "lnkfile\\shellex\\IconHandler", 0, KEY_QUERY_VALUE, key.put()) !=
        ERROR_SUCCESS)
        return false;
    char szValue[MAX_PATH] = "";
    DWORD cb = sizeof szValue - 1;
    DWORD dwType = 0;
    if (RegQueryValueExA(key.get(), nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(szValue), &cb) !=
            ERROR_SUCCESS ||
        (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return false;
    szValue[cb < sizeof szValue ? cb : sizeof szValue - 1] = '\0';
    text = szValue;
    std::wstring wide = Widen(szValue);
    return SUCCEEDED(CLSIDFromString(wide.c_str(), &clsid));
}

// One shortcut, as the shell asks for its icon.
void AskForIcon(const CLSID& clsid, const std::wstring& file, const std::wstring& iconDir, int n) {
    std::printf("n=%d\tfile=%s", n, Field(Utf8(file).c_str()).c_str());
    // S_FALSE from GetIconLocation: the handler asks for the shell's default icon of the file
    // class, and is not asked to extract.
    IconAnswer a = AskIcon(clsid, file.c_str(),
                           [](const IconAnswer& asked) { return asked.ahr[IconAnswer::kLocation] != S_FALSE; });
    PrintHr("create", a.ahr[IconAnswer::kCreate]);
    if (!a.Asked(IconAnswer::kLoad))
        return;
    PrintHr("load", a.ahr[IconAnswer::kLoad]);
    if (!a.Asked(IconAnswer::kQuery))
        return;
    if (FAILED(a.ahr[IconAnswer::kQuery])) {
        PrintHr("query", a.ahr[IconAnswer::kQuery]);
        return;
    }
    PrintHr("location", a.ahr[IconAnswer::kLocation]);
    if (FAILED(a.ahr[IconAnswer::kLocation]))
        return;
    std::printf("\ticon_file=%s\tindex=%d\tflags=0x%x", Field(a.szFile).c_str(), a.iIndex, a.wFlags);
    if (!a.Asked(IconAnswer::kExtract)) {
        std::printf("\ticons=default");
        return;
    }
    const HRESULT hr = a.ahr[IconAnswer::kExtract];
    PrintHr("extract", hr);
    const char* pszSource = "handler";
    if (hr == S_FALSE) {
        // The shell extracts from the location itself (not for GIL_NOTFILENAME locations).
        pszSource = "shell";
        a.large.reset();
        a.small.reset();
        if (!(a.wFlags & GIL_NOTFILENAME)) {
            PrivateExtractIconsA(a.szFile, a.iIndex, 32, 32, a.large.put(), nullptr, 1, 0);
            PrivateExtractIconsA(a.szFile, a.iIndex, 16, 16, a.small.put(), nullptr, 1, 0);
        }
    } else if (FAILED(hr)) {
        pszSource = "none";
    }
    std::printf("\ticons=%s", a.large || a.small ? pszSource : "none");
    ReportIcon("large", a.large.get(), iconDir, n);
    ReportIcon("small", a.small.get(), iconDir, n);
}

int Usage() {
    std::fprintf(stderr, "usage: shellicon [--icons DIR] SHORTCUT...\n"
                         "Asks the icon handler registered for lnkfile for each shortcut's icon, as the\n"
                         "Windows shell does, and prints one line per shortcut.\n");
    return 2;
}

}  // namespace

int main() {
    // The arguments as given, in UTF-16: the ANSI argv would have turned a name the code page
    // lacks into another name, and the handler would have been asked about another file.
    int cArgs = 0;
    LPWSTR* ppszArgs = CommandLineToArgvW(GetCommandLineW(), &cArgs);
    if (ppszArgs == nullptr)
        return Usage();
    std::vector<std::wstring> args(ppszArgs, ppszArgs + cArgs);
    LocalFree(ppszArgs);
    std::wstring iconDir;
    std::vector<std::wstring> files;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--icons" && i + 1 < args.size())
            iconDir = args[++i];
        else if (arg == L"-h" || arg == L"--help" || (arg.size() > 1 && arg[0] == L'-'))
            return Usage();
        else
            files.push_back(arg);
    }
    if (files.empty())
        return Usage();

    CLSID clsid;
    std::string clsidText;
    if (!ReadIconHandler(clsid, clsidText)) {
        std::fprintf(stderr, "shellicon: no icon handler registered for lnkfile\n");
        return 2;
    }
    std::printf("handler=%s\n", Field(clsidText.c_str()).c_str());
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "shellicon: CoInitialize failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 2;
    }
    for (size_t i = 0; i < files.size(); ++i) {
        AskForIcon(clsid, files[i], iconDir, static_cast<int>(i + 1));
        std::printf("\n");
        std::fflush(stdout);
    }
    CoUninitialize();
    return 0;
}
