/*
 * Runs small registration scripts against HKEY_CLASSES_ROOT, writing the keys and values they
 * describe or taking them away again. A script arrives as 8-bit text, from a string or a module's
 * resource, is widened to UTF-16, has its %NAME% replacements filled in, is cut into tokens and
 * parsed into a tree of Node. Only a script that parses to its end reaches the registry, where
 * RegisterKey or UnregisterKey walks the tree recursively. Replacements live in the CRegObject and
 * must be added before the script that uses them is run, for removal as well as for registration.
 */
#include "com/registrar.h"

#include <cstring>
#include <cwchar>
#include <iterator>

#include "win32/raii.h"
#include "com/win32_error.h"

namespace {

// Names of the language and of replacements: ASCII letters compared without regard to case.
bool EqualNoCase(const std::wstring& a, const wchar_t* b) noexcept {
    size_t cch = std::wcslen(b);
    if (a.size() != cch)
        return false;
    // Both sides are folded to lower case by hand, so the result does not depend on the locale:
    // "hkcr" equals "HKCR", while letters outside A-Z must match exactly.
    for (size_t i = 0; i < cch; ++i) {
        wchar_t x = a[i], y = b[i];
        if (x >= L'A' && x <= L'Z')
            x = static_cast<wchar_t>(x - L'A' + L'a');
        if (y >= L'A' && y <= L'Z')
            y = static_cast<wchar_t>(y - L'A' + L'a');
        if (x != y)
            return false;
    }
    return true;
}

// The script's 8-bit text, read through the thread's ANSI code page. Everything the registry
// is given from here on is UTF-16, so a replacement (a path in a folder that code page cannot
// spell) reaches it unchanged.
bool FromAnsi(const char* psz, size_t cb, std::wstring& str) {
    str.clear();
    // MultiByteToWideChar treats a length of 0 as an error, so empty text is answered here.
    if (cb == 0)
        return true;
    // The first call only measures. Because cb is passed explicitly, no terminator is counted and
    // the string gets exactly cch characters.
    int cch = MultiByteToWideChar(CP_THREAD_ACP, 0, psz, static_cast<int>(cb), nullptr, 0);
    if (cch <= 0)
        return false;
    str.assign(static_cast<size_t>(cch), L'\0');
    return MultiByteToWideChar(CP_THREAD_ACP, 0, psz, static_cast<int>(cb), &str[0], cch) == cch;
}

// ---- Parsing ------------------------------------------------------------------------

enum class KeyFlag { None, NoRemove, ForceRemove };

// One key or value of the parsed script. A value uses only its name and data; flag and children
// matter for keys alone. An empty strName on a value stands for the key's default value.
struct Node {
    bool bValue = false;  // a "val" line rather than a key
    KeyFlag flag = KeyFlag::None;
    std::wstring strName;
    bool bHasData = false;  // a key's "= s '...'" part; always set for a value
    std::wstring strData;
    std::vector<Node> children;
};

// One word of the script. bQuoted is kept because quoting changes the meaning: a quoted '{' or
// 'val' is plain text, never punctuation or a keyword.
struct Token {
    std::wstring strText;
    bool bQuoted = false;
    bool Is(const wchar_t* sz) const { return !bQuoted && strText == sz; }
};

bool IsBlank(wchar_t ch) { return ch == L' ' || ch == L'\t' || ch == L'\r' || ch == L'\n'; }

// %NAME% becomes the replacement's text, %% a single percent sign. The replaced text is
// not scanned again.
bool Expand(const std::wstring& strIn, const std::vector<std::pair<std::wstring, std::wstring>>& replacements,
            std::wstring& strOut) {
    strOut.clear();
    for (size_t i = 0; i < strIn.size(); ++i) {
        if (strIn[i] != L'%') {
            strOut += strIn[i];
            continue;
        }
        // The next percent sign closes the name, whatever lies between, so a lone % makes the
        // whole script a syntax error. For "%%" nEnd is i + 1 and the name is empty, which yields
        // one "%".
        size_t nEnd = strIn.find(L'%', i + 1);
        if (nEnd == std::wstring::npos)
            return false;
        std::wstring strName = strIn.substr(i + 1, nEnd - i - 1);
        // Leaves i on the closing percent sign; the loop's ++i then steps past it.
        i = nEnd;
        if (strName.empty()) {
            strOut += L'%';
            continue;
        }
        const std::wstring* pText = nullptr;
        // At most one entry can match, since AddReplacement overwrites a name that is already
        // there. An unknown name fails rather than being left in the text.
        for (const auto& r : replacements)
            if (EqualNoCase(r.first, strName.c_str()))
                pText = &r.second;
        if (pText == nullptr)
            return false;
        strOut += *pText;
    }
    return true;
}

// Splits the text at blanks. Braces and "=" are tokens of their own only when blanks surround
// them, so a bare {1234} stays one word and can serve as a key name, while "x=" is not split.
bool Tokenize(const std::wstring& str, std::vector<Token>& tokens) {
    size_t i = 0;
    while (i < str.size()) {
        if (IsBlank(str[i])) {
            ++i;
            continue;
        }
        Token t;
        if (str[i] == L'\'') {
            t.bQuoted = true;
            ++i;
            for (;;) {
                if (i >= str.size())
                    return false;  // no closing quote
                if (str[i] == L'\'') {
                    // A doubled quote inside quoted text stands for one quote: 'it''s' gives it's.
                    // The empty text '' followed by a blank still yields a token, quoted and with
                    // no characters.
                    if (i + 1 < str.size() && str[i + 1] == L'\'') {
                        t.strText += L'\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.strText += str[i++];
            }
            if (i < str.size() && !IsBlank(str[i]))
                return false;  // 'text'junk
        } else {
            while (i < str.size() && !IsBlank(str[i])) {
                if (str[i] == L'\'')
                    return false;  // a quote inside a bare word
                t.strText += str[i++];
            }
        }
        tokens.push_back(std::move(t));
    }
    return true;
}

// Recursive-descent parser that reads the tokens once, from front to back, and fills a tree of
// Node. A false result from any step ends the whole parse, so nothing is put back after a
// mismatch. It keeps a reference to the token vector, which must outlive it and stay unchanged, as
// the pointers from Peek lead into it.
class Parser {
public:
    explicit Parser(const std::vector<Token>& tokens) : m_tokens(tokens) {}

    // The whole script: one or more "HKCR { ... }" blocks and nothing else.
    bool ParseScript(std::vector<Node>& keys) {
        if (AtEnd())
            return false;
        while (!AtEnd()) {
            const Token& root = Next();
            if (root.bQuoted ||
                !(EqualNoCase(root.strText, L"HKCR") || EqualNoCase(root.strText, L"HKEY_CLASSES_ROOT")))
                return false;
            // Several root blocks add to the same list. The root itself gets no Node, and false
            // bars "val" lines directly under it.
            if (!Expect(L"{") || !ParseBody(keys, false))
                return false;
        }
        return true;
    }

private:
    bool AtEnd() const { return m_n >= m_tokens.size(); }
    // Has no bounds check of its own: test AtEnd or Peek before calling it.
    const Token& Next() { return m_tokens[m_n++]; }
    const Token* Peek() const { return AtEnd() ? nullptr : &m_tokens[m_n]; }
    // Consumes the token even when it does not match.
    bool Expect(const wchar_t* sz) { return !AtEnd() && Next().Is(sz); }

    static bool IsStructural(const Token& t) { return t.Is(L"{") || t.Is(L"}") || t.Is(L"="); }

    // A key or value name: a bare word or a quoted text. Key names may not hold a
    // backslash, so that a name never reaches outside the key it is written under.
    bool ParseName(std::wstring& strName, bool bKey) {
        if (AtEnd())
            return false;
        const Token& t = Next();
        if (IsStructural(t))
            return false;
        // A value name may be empty or hold a backslash; a key name may not. An empty key name
        // would make the registry calls work on the parent itself.
        if (bKey && (t.strText.empty() || t.strText.find(L'\\') != std::wstring::npos))
            return false;
        strName = t.strText;
        return true;
    }

    // "= s 'text'": the only value type understood is the string.
    bool ParseData(std::wstring& strData) {
        if (!Expect(L"=") || AtEnd())
            return false;
        const Token& type = Next();
        // AtEnd is asked after the type has been consumed, so it guards the Next below.
        if (type.bQuoted || !EqualNoCase(type.strText, L"s") || AtEnd())
            return false;
        const Token& data = Next();
        if (!data.bQuoted)
            return false;
        strData = data.strText;
        return true;
    }

    // Items up to and including the closing brace.
    bool ParseBody(std::vector<Node>& items, bool bValuesAllowed) {
        for (;;) {
            const Token* p = Peek();
            if (p == nullptr)
                return false;  // no closing brace
            if (p->Is(L"}")) {
                Next();
                return true;
            }
            Node node;
            // Only the bare word starts a value; a key called val can be written in quotes.
            if (!p->bQuoted && EqualNoCase(p->strText, L"val")) {
                if (!bValuesAllowed)
                    return false;
                Next();
                node.bValue = true;
                if (!ParseName(node.strName, false) || !ParseData(node.strData))
                    return false;
                node.bHasData = true;
            } else if (!ParseKey(node)) {
                return false;
            }
            items.push_back(std::move(node));
        }
    }

    // Reads "[NoRemove|ForceRemove] name [= s 'text'] [{ items }]". The caller must have made sure
    // that a token is left, as the first Peek is not tested. It recurses through ParseBody, one
    // level for each nested block.
    bool ParseKey(Node& node) {
        const Token* p = Peek();
        if (!p->bQuoted) {
            if (EqualNoCase(p->strText, L"NoRemove")) {
                node.flag = KeyFlag::NoRemove;
                Next();
            } else if (EqualNoCase(p->strText, L"ForceRemove")) {
                node.flag = KeyFlag::ForceRemove;
                Next();
            } else if (EqualNoCase(p->strText, L"Delete")) {
                return false;  // a keyword of the language not supported here
            }
        }
        if (!ParseName(node.strName, true))
            return false;
        // A bare name with neither data nor braces is complete here; the next token belongs to the
        // caller's next item.
        p = Peek();
        if (p != nullptr && p->Is(L"=")) {
            if (!ParseData(node.strData))
                return false;
            node.bHasData = true;
            p = Peek();
        }
        if (p != nullptr && p->Is(L"{")) {
            Next();
            return ParseBody(node.children, true);
        }
        return true;
    }

    const std::vector<Token>& m_tokens;
    size_t m_n = 0;
};

// ---- Running ------------------------------------------------------------------------

LONG SetString(HKEY hKey, const std::wstring& strName, const std::wstring& strData) {
    // A null name addresses the key's default value. The size is in bytes and includes the
    // terminator: "Both" is stored as (4 + 1) * 2 = 10 bytes.
    return RegSetValueExW(hKey, strName.empty() ? nullptr : strName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(strData.c_str()),
                          static_cast<DWORD>((strData.size() + 1) * sizeof(wchar_t)));
}

// Opened for reading and writing if possible, else for reading, else created.
LONG OpenOrCreate(HKEY hParent, const std::wstring& strName, unique_hkey& key) {
    if (RegOpenKeyExW(hParent, strName.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    // Read access is enough for a shared parent that is only walked through. Setting a value
    // through such a handle fails, and SetString reports it.
    if (RegOpenKeyExW(hParent, strName.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return RegCreateKeyExW(hParent, strName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                           key.put(), nullptr);
}

// Deletes a key with everything beneath it.
LONG DeleteTree(HKEY hParent, const std::wstring& strName) {
    {
        // The inner block closes this key before RegDeleteKeyW is called on it; a key with open
        // handles is only marked for deletion until the last one closes.
        unique_hkey key;
        LONG l = RegOpenKeyExW(hParent, strName.c_str(), 0, KEY_READ, key.put());
        if (l != ERROR_SUCCESS)
            return l;
        // The names are collected before anything is deleted, because removing a subkey during the
        // enumeration would shift the indexes and skip some.
        std::vector<std::wstring> subkeys;
        for (DWORD nIndex = 0;; ++nIndex) {
            // Key names have at most 255 characters, so 256 leaves room for the terminator. cchSub
            // is both input and output and must be set anew on each turn.
            wchar_t szSub[256];
            DWORD cchSub = static_cast<DWORD>(std::size(szSub));
            l = RegEnumKeyExW(key.get(), nIndex, szSub, &cchSub, nullptr, nullptr, nullptr, nullptr);
            if (l == ERROR_NO_MORE_ITEMS)
                break;
            if (l != ERROR_SUCCESS)
                return l;
            subkeys.emplace_back(szSub, cchSub);
        }
        for (const std::wstring& strSub : subkeys) {
            l = DeleteTree(key.get(), strSub);
            if (l != ERROR_SUCCESS)
                return l;
        }
    }
    // RegDeleteKeyW refuses a key that still has subkeys, hence the recursion first.
    return RegDeleteKeyW(hParent, strName.c_str());
}

// Writes a key, then its default value, then its children in script order; the key must exist
// first because children are created through its handle. The first error stops the walk and leaves
// what was already written for RunScript to take back.
HRESULT RegisterKey(HKEY hParent, const Node& node) {
    if (node.flag == KeyFlag::ForceRemove)
        DeleteTree(hParent, node.strName);  // a missing or stubborn old key is no error
    unique_hkey key;
    LONG l = OpenOrCreate(hParent, node.strName, key);
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    if (node.bHasData) {
        l = SetString(key.get(), std::wstring(), node.strData);
        if (l != ERROR_SUCCESS)
            return HResultFromError(l);
    }
    for (const Node& child : node.children) {
        if (child.bValue) {
            l = SetString(key.get(), child.strName, child.strData);
            if (l != ERROR_SUCCESS)
                return HResultFromError(l);
            continue;
        }
        HRESULT hr = RegisterKey(key.get(), child);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Removes what the script names, leaves what others added: a key that still has
// subkeys stays, and a NoRemove key is only walked through.
HRESULT UnregisterKey(HKEY hParent, const Node& node) {
    unique_hkey key;
    LONG l = RegOpenKeyExW(hParent, node.strName.c_str(), 0, KEY_READ, key.put());
    if (l == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    // Opened only when the first value has to go, so walking through a key needs no more than read
    // access.
    unique_hkey keyWrite;
    for (const Node& child : node.children) {
        if (!child.bValue) {
            // Children go before their parent, so that the subkey count below sees only keys that
            // were left in place.
            HRESULT hr = UnregisterKey(key.get(), child);
            if (FAILED(hr))
                return hr;
            continue;
        }
        if (!keyWrite) {
            // A null subkey name opens the same key again, this time with the right to change
            // values.
            l = RegOpenKeyExW(key.get(), nullptr, 0, KEY_SET_VALUE, keyWrite.put());
            if (l != ERROR_SUCCESS)
                return HResultFromError(l);
        }
        l = RegDeleteValueW(keyWrite.get(), child.strName.empty() ? nullptr : child.strName.c_str());
        if (l != ERROR_SUCCESS && l != ERROR_FILE_NOT_FOUND)
            return HResultFromError(l);
    }
    // A NoRemove key loses its listed "val" entries, but default text given with "=" stays: that
    // text goes only when the key itself is deleted.
    if (node.flag == KeyFlag::NoRemove)
        return S_OK;
    DWORD cSubKeys = 0;
    l = RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    // Only subkeys keep the key alive; values that remain in it are deleted along with it.
    if (cSubKeys != 0)
        return S_OK;
    // Both handles are closed first so that the deletion takes effect at once.
    keyWrite.reset();
    key.reset();
    l = RegDeleteKeyW(hParent, node.strName.c_str());
    if (l != ERROR_SUCCESS && l != ERROR_FILE_NOT_FOUND)
        return HResultFromError(l);
    return S_OK;
}

// Stops at the first failure, so later keys are then left untouched.
HRESULT UnregisterAll(const std::vector<Node>& keys) {
    for (const Node& node : keys) {
        HRESULT hr = UnregisterKey(HKEY_CLASSES_ROOT, node);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

}  // namespace

// Stores copies of both strings. Names are matched without regard to ASCII case, so adding
// "module" after "MODULE" replaces its text. An empty name is refused because %% already means a
// percent sign.
HRESULT CRegObject::AddReplacement(LPCOLESTR lpszKey, LPCOLESTR lpszItem) noexcept {
    if (lpszKey == nullptr || lpszItem == nullptr || *lpszKey == L'\0')
        return E_INVALIDARG;
    try {
        std::wstring strKey(lpszKey), strItem(lpszItem);
        for (auto& r : m_replacements) {
            if (EqualNoCase(r.first, strKey.c_str())) {
                r.second = std::move(strItem);
                return S_OK;
            }
        }
        m_replacements.emplace_back(std::move(strKey), std::move(strItem));
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegObject::ResourceRegister(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType) noexcept {
    return RunResource(szFileName, nID, szType, true);
}

HRESULT CRegObject::ResourceUnregister(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType) noexcept {
    return RunResource(szFileName, nID, szType, false);
}

HRESULT CRegObject::StringRegister(LPCSTR szScript) noexcept { return RunAnsiScript(szScript, true); }

HRESULT CRegObject::StringUnregister(LPCSTR szScript) noexcept { return RunAnsiScript(szScript, false); }

HRESULT CRegObject::RunAnsiScript(LPCSTR szScript, bool bRegister) noexcept {
    if (szScript == nullptr)
        return E_INVALIDARG;
    try {
        std::wstring strScript;
        if (!FromAnsi(szScript, std::strlen(szScript), strScript))
            return E_OUTOFMEMORY;
        return RunScript(strScript, bRegister);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegObject::RunResource(LPCOLESTR szFileName, UINT nID, LPCOLESTR szType, bool bRegister) noexcept {
    if (szFileName == nullptr || szType == nullptr)
        return E_INVALIDARG;
    try {
        // Mapped as data, so none of the module's code runs; it is needed only to reach the
        // resource.
        unique_hmodule module(LoadLibraryExW(szFileName, nullptr, LOAD_LIBRARY_AS_DATAFILE));
        if (!module)
            return HResultFromError(GetLastError());
        HRSRC hRsrc = FindResourceW(module.get(), MAKEINTRESOURCEW(nID), szType);
        if (hRsrc == nullptr)
            return HResultFromError(GetLastError());
        HGLOBAL hData = LoadResource(module.get(), hRsrc);
        if (hData == nullptr)
            return HResultFromError(GetLastError());
        // Resource text need not end in a NUL, so its size bounds the search below.
        DWORD cbData = SizeofResource(module.get(), hRsrc);
        const char* pData = static_cast<const char*>(LockResource(hData));
        if (pData == nullptr || cbData == 0)
            return HResultFromError(GetLastError());
        // The text ends at the resource's end or at a NUL inside it.
        const char* pEnd = static_cast<const char*>(std::memchr(pData, 0, cbData));
        std::wstring strScript;
        if (!FromAnsi(pData, pEnd != nullptr ? static_cast<size_t>(pEnd - pData) : cbData, strScript))
            return E_OUTOFMEMORY;
        // strScript is a copy by now; pData and pEnd point into the module and are invalid from
        // here on.
        module.reset();
        return RunScript(strScript, bRegister);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegObject::RunScript(const std::wstring& strScript, bool bRegister) noexcept {
    try {
        std::wstring strExpanded;
        // Expansion comes before tokenizing, so replacement text is read as part of the script:
        // blanks in it separate words unless the script puts the %NAME% in quotes, and a quote in
        // it counts as a quote mark.
        if (!Expand(strScript, m_replacements, strExpanded))
            return REGISTRAR_E_SYNTAX;
        std::vector<Token> tokens;
        if (!Tokenize(strExpanded, tokens))
            return REGISTRAR_E_SYNTAX;
        std::vector<Node> keys;
        Parser parser(tokens);
        if (!parser.ParseScript(keys))
            return REGISTRAR_E_SYNTAX;

        // Everything above is shared by both directions and leaves the registry alone, so a syntax
        // error changes nothing there.
        if (!bRegister)
            return UnregisterAll(keys);
        for (const Node& node : keys) {
            HRESULT hr = RegisterKey(HKEY_CLASSES_ROOT, node);
            // The pass covers the whole tree, including keys never reached; UnregisterKey counts a
            // missing key as success. NoRemove keys stay even if this run created them.
            if (FAILED(hr)) {
                // Take back whatever part of the script was written; the first failure counts.
                UnregisterAll(keys);
                return hr;
            }
        }
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}
