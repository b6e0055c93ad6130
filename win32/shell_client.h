// What the programs that stand in for the shell (the demonstration's client, drovik-check) ask
// of an icon handler, the way the Windows shell asks it, and the UTF-8 their lines are in.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "win32/raii.h"

// A file name in UTF-8, whatever the code page (which need not hold it).
inline std::string Utf8(const std::wstring& text) {
    int cb = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return {};
    std::string out(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], cb, nullptr, nullptr);
    out.resize(static_cast<size_t>(cb - 1));
    return out;
}

// The handler's answers, step by step. It is held for as long as the icons are: the icons go
// before the handler does, as in the shell.
struct IconAnswer {
    enum Step { kCreate, kLoad, kQuery, kLocation, kExtract, kSteps };
    int cSteps = 0;  // the steps asked; the last is the first that failed, if any did
    HRESULT ahr[kSteps] = {};
    char szFile[MAX_PATH] = "";  // the location, once GetIconLocation succeeded
    int iIndex = 0;
    UINT wFlags = 0;
    com_ptr<IPersistFile> persist;
    com_ptr<IExtractIconA> extract;
    unique_hicon large, small;

    bool Asked(Step step) const { return cSteps > step; }
};

// The class made through COM and loaded with the file (IPersistFile), asked through
// IExtractIconA for the icon's location (GIL_FORSHELL) and then, where wantIcons(answer) says
// so, for the icons themselves at 32 and 16 pixels. The steps stop at the first that fails.
template <typename WantIcons>
IconAnswer AskIcon(const CLSID& clsid, const wchar_t* pszFile, WantIcons wantIcons) {
    IconAnswer a;
    auto ask = [&a](HRESULT hr) {
        a.ahr[a.cSteps++] = hr;
        return SUCCEEDED(hr);
    };
    if (!ask(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile, a.persist.put_void())) ||
        !ask(a.persist->Load(pszFile, STGM_READ)) ||
        !ask(a.persist->QueryInterface(IID_IExtractIconA, a.extract.put_void())) ||
        !ask(a.extract->GetIconLocation(GIL_FORSHELL, a.szFile, MAX_PATH, &a.iIndex, &a.wFlags)))
        return a;
    a.szFile[MAX_PATH - 1] = '\0';
    if (wantIcons(static_cast<const IconAnswer&>(a)))
        ask(a.extract->Extract(a.szFile, static_cast<UINT>(a.iIndex), a.large.put(), a.small.put(), MAKELONG(32, 16)));
    return a;
}
