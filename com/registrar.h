// The registrar: runs a registry script (the small language the server's REGISTRY
// resource is written in) to register or to unregister.
//
// Understood, and nothing more:
//   HKCR { ... }                         the root, HKEY_CLASSES_ROOT as is
//   [NoRemove|ForceRemove] Name [= s 'text'] [{ ... }]
//   val Name = s 'text'
//   %NAME%   a replacement (names compared without regard to case), %% a percent sign
//   ''       inside single quotes, one single quote
// The whole script is parsed before the registry is touched; anything else makes the
// run fail with REGISTRAR_E_SYNTAX and write nothing.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <string>
#include <utility>
#include <vector>

// The script holds something this registrar does not understand.
constexpr HRESULT REGISTRAR_E_SYNTAX = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

class CRegObject {
public:
    CRegObject() = default;
    CRegObject(const CRegObject&) = delete;
    CRegObject& operator=(const CRegObject&) = delete;

    // A later replacement of the same name (ignoring case) takes the place of the earlier.
    HRESULT AddReplacement(LPCOLESTR lpszKey, LPCOLESTR lpszItem) noexcept;

    // The script in resource nID of type szType of the file szFileName, loaded as data. The
    // script's bytes are 8-bit ANSI text.
    HRESULT ResourceRegister(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType) noexcept;
    HRESULT ResourceUnregister(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType) noexcept;

    // A script given as 8-bit ANSI text.
    HRESULT StringRegister(LPCSTR szScript) noexcept;
    HRESULT StringUnregister(LPCSTR szScript) noexcept;

private:
    HRESULT RunAnsiScript(LPCSTR szScript, bool bRegister) noexcept;
    HRESULT RunResource(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType, bool bRegister) noexcept;
    HRESULT RunScript(const std::wstring& strScript, bool bRegister) noexcept;

    // Names and texts as given, in UTF-16: the script is read into UTF-16 before they are
    // put in, and the registry is written through its UTF-16 functions.
    std::vector<std::pair<std::wstring, std::wstring>> m_replacements;
};
