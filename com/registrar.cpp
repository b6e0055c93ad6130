#include "com/registrar.h"

#include <cstring>

#include "com/raii.h"
#include "com/win32_error.h"

namespace {

bool EqualNoCase(const std::string& a, const char* b) noexcept {
    size_t cb = std::strlen(b);
    if (a.size() != cb)
        return false;
    for (size_t i = 0; i < cb; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool ToAnsi(LPCOLESTR lpsz, std::string& str) {
    str.clear();
    if (lpsz == nullptr || *lpsz == L'\0')
        return true;
    int cb = WideCharToMultiByte(CP_THREAD_ACP, 0, lpsz, -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return false;
    str.assign(static_cast<size_t>(cb), '\0');
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, lpsz, -1, &str[0], cb, nullptr, nullptr) <= 0)
        return false;
    str.resize(static_cast<size_t>(cb) - 1);
    return true;
}

// ---- Parsing ------------------------------------------------------------------------

enum class KeyFlag { None, NoRemove, ForceRemove };

struct Node {
    bool bValue = false;  // a "val" line rather than a key
    KeyFlag flag = KeyFlag::None;
    std::string strName;
    bool bHasData = false;  // a key's "= s '...'" part; always set for a value
    std::string strData;
    std::vector<Node> children;
};

struct Token {
    std::string strText;
    bool bQuoted = false;
    bool Is(const char* sz) const { return !bQuoted && strText == sz; }
};

bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// %NAME% becomes the replacement's text, %% a single percent sign. The replaced text is
// not scanned again.
bool Expand(const std::string& strIn, const std::vector<std::pair<std::string, std::string>>& replacements,
            std::string& strOut) {
    strOut.clear();
    for (size_t i = 0; i < strIn.size(); ++i) {
        if (strIn[i] != '%') {
            strOut += strIn[i];
            continue;
        }
        size_t nEnd = strIn.find('%', i + 1);
        if (nEnd == std::string::npos)
            return false;
        std::string strName = strIn.substr(i + 1, nEnd - i - 1);
        i = nEnd;
        if (strName.empty()) {
            strOut += '%';
            continue;
        }
        const std::string* pText = nullptr;
        for (const auto& r : replacements)
            if (EqualNoCase(r.first, strName.c_str()))
                pText = &r.second;
        if (pText == nullptr)
            return false;
        strOut += *pText;
    }
    return true;
}

bool Tokenize(const std::string& str, std::vector<Token>& tokens) {
    size_t i = 0;
    while (i < str.size()) {
        if (IsBlank(str[i])) {
            ++i;
            continue;
        }
        Token t;
        if (str[i] == '\'') {
            t.bQuoted = true;
            ++i;
            for (;;) {
                if (i >= str.size())
                    return false;  // no closing quote
                if (str[i] == '\'') {
                    if (i + 1 < str.size() && str[i + 1] == '\'') {
                        t.strText += '\'';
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
                if (str[i] == '\'')
                    return false;  // a quote inside a bare word
                t.strText += str[i++];
            }
        }
        tokens.push_back(std::move(t));
    }
    return true;
}

class Parser {
public:
    explicit Parser(const std::vector<Token>& tokens) : m_tokens(tokens) {}

    // The whole script: one or more "HKCR { ... }" blocks and nothing else.
    bool ParseScript(std::vector<Node>& keys) {
        if (AtEnd())
            return false;
        while (!AtEnd()) {
            const Token& root = Next();
            if (root.bQuoted || !(EqualNoCase(root.strText, "HKCR") || EqualNoCase(root.strText, "HKEY_CLASSES_ROOT")))
                return false;
            if (!Expect("{") || !ParseBody(keys, false))
                return false;
        }
        return true;
    }

private:
    bool AtEnd() const { return m_n >= m_tokens.size(); }
    const Token& Next() { return m_tokens[m_n++]; }
    const Token* Peek() const { return AtEnd() ? nullptr : &m_tokens[m_n]; }
    bool Expect(const char* sz) { return !AtEnd() && Next().Is(sz); }

    static bool IsStructural(const Token& t) { return t.Is("{") || t.Is("}") || t.Is("="); }

    // A key or value name: a bare word or a quoted text. Key names may not hold a
    // backslash, so that a name never reaches outside the key it is written under.
    bool ParseName(std::string& strName, bool bKey) {
        if (AtEnd())
            return false;
        const Token& t = Next();
        if (IsStructural(t))
            return false;
        if (bKey && (t.strText.empty() || t.strText.find('\\') != std::string::npos))
            return false;
        strName = t.strText;
        return true;
    }

    // "= s 'text'": the only value type understood is the string.
    bool ParseData(std::string& strData) {
        if (!Expect("=") || AtEnd())
            return false;
        const Token& type = Next();
        if (type.bQuoted || !EqualNoCase(type.strText, "s") || AtEnd())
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
            if (p->Is("}")) {
                Next();
                return true;
            }
            Node node;
            if (!p->bQuoted && EqualNoCase(p->strText, "val")) {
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

    bool ParseKey(Node& node) {
        const Token* p = Peek();
        if (!p->bQuoted) {
            if (EqualNoCase(p->strText, "NoRemove")) {
                node.flag = KeyFlag::NoRemove;
                Next();
            } else if (EqualNoCase(p->strText, "ForceRemove")) {
                node.flag = KeyFlag::ForceRemove;
                Next();
            } else if (EqualNoCase(p->strText, "Delete")) {
                return false;  // a keyword of the language not supported here
            }
        }
        if (!ParseName(node.strName, true))
            return false;
        p = Peek();
        if (p != nullptr && p->Is("=")) {
            if (!ParseData(node.strData))
                return false;
            node.bHasData = true;
            p = Peek();
        }
        if (p != nullptr && p->Is("{")) {
            Next();
            return ParseBody(node.children, true);
        }
        return true;
    }

    const std::vector<Token>& m_tokens;
    size_t m_n = 0;
};

// ---- Running ------------------------------------------------------------------------

LONG SetString(HKEY hKey, const std::string& strName, const std::string& strData) {
    return RegSetValueExA(hKey, strName.empty() ? nullptr : strName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(strData.c_str()), static_cast<DWORD>(strData.size() + 1));
}

// Opened for reading and writing if possible, else for reading, else created.
LONG OpenOrCreate(HKEY hParent, const std::string& strName, unique_hkey& key) {
    if (RegOpenKeyExA(hParent, strName.c_str(), 0, KEY_READ | KEY_WRITE, key.put()) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    if (RegOpenKeyExA(hParent, strName.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS)
        return ERROR_SUCCESS;
    return RegCreateKeyExA(hParent, strName.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr,
                           key.put(), nullptr);
}

// Deletes a key with everything beneath it.
LONG DeleteTree(HKEY hParent, const std::string& strName) {
    {
        unique_hkey key;
        LONG l = RegOpenKeyExA(hParent, strName.c_str(), 0, KEY_READ, key.put());
        if (l != ERROR_SUCCESS)
            return l;
        std::vector<std::string> subkeys;
        for (DWORD nIndex = 0;; ++nIndex) {
            char szSub[256];
            DWORD cchSub = sizeof(szSub);
            l = RegEnumKeyExA(key.get(), nIndex, szSub, &cchSub, nullptr, nullptr, nullptr, nullptr);
            if (l == ERROR_NO_MORE_ITEMS)
                break;
            if (l != ERROR_SUCCESS)
                return l;
            subkeys.emplace_back(szSub, cchSub);
        }
        for (const std::string& strSub : subkeys) {
            l = DeleteTree(key.get(), strSub);
            if (l != ERROR_SUCCESS)
                return l;
        }
    }
    return RegDeleteKeyA(hParent, strName.c_str());
}

HRESULT RegisterKey(HKEY hParent, const Node& node) {
    if (node.flag == KeyFlag::ForceRemove)
        DeleteTree(hParent, node.strName);  // a missing or stubborn old key is no error
    unique_hkey key;
    LONG l = OpenOrCreate(hParent, node.strName, key);
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    if (node.bHasData) {
        l = SetString(key.get(), std::string(), node.strData);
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
    LONG l = RegOpenKeyExA(hParent, node.strName.c_str(), 0, KEY_READ, key.put());
    if (l == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    unique_hkey keyWrite;
    for (const Node& child : node.children) {
        if (!child.bValue) {
            HRESULT hr = UnregisterKey(key.get(), child);
            if (FAILED(hr))
                return hr;
            continue;
        }
        if (!keyWrite) {
            l = RegOpenKeyExA(key.get(), nullptr, 0, KEY_SET_VALUE, keyWrite.put());
            if (l != ERROR_SUCCESS)
                return HResultFromError(l);
        }
        l = RegDeleteValueA(keyWrite.get(), child.strName.empty() ? nullptr : child.strName.c_str());
        if (l != ERROR_SUCCESS && l != ERROR_FILE_NOT_FOUND)
            return HResultFromError(l);
    }
    if (node.flag == KeyFlag::NoRemove)
        return S_OK;
    DWORD cSubKeys = 0;
    l = RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    if (l != ERROR_SUCCESS)
        return HResultFromError(l);
    if (cSubKeys != 0)
        return S_OK;
    keyWrite.reset();
    key.reset();
    l = RegDeleteKeyA(hParent, node.strName.c_str());
    if (l != ERROR_SUCCESS && l != ERROR_FILE_NOT_FOUND)
        return HResultFromError(l);
    return S_OK;
}

HRESULT UnregisterAll(const std::vector<Node>& keys) {
    for (const Node& node : keys) {
        HRESULT hr = UnregisterKey(HKEY_CLASSES_ROOT, node);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

}  // namespace

HRESULT CRegObject::AddReplacement(LPCOLESTR lpszKey, LPCOLESTR lpszItem) noexcept {
    if (lpszKey == nullptr || lpszItem == nullptr)
        return E_INVALIDARG;
    try {
        std::string strKey, strItem;
        if (!ToAnsi(lpszKey, strKey) || !ToAnsi(lpszItem, strItem))
            return E_OUTOFMEMORY;
        if (strKey.empty())
            return E_INVALIDARG;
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

HRESULT CRegObject::ClearReplacements() noexcept {
    m_replacements.clear();
    return S_OK;
}

HRESULT CRegObject::ResourceRegister(LPCSTR szFileName, UINT nID, LPCSTR szType) noexcept {
    return RunResource(szFileName, nID, szType, true);
}

HRESULT CRegObject::ResourceUnregister(LPCSTR szFileName, UINT nID, LPCSTR szType) noexcept {
    return RunResource(szFileName, nID, szType, false);
}

HRESULT CRegObject::StringRegister(LPCSTR szScript) noexcept {
    if (szScript == nullptr)
        return E_INVALIDARG;
    try {
        return RunScript(szScript, true);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegObject::StringUnregister(LPCSTR szScript) noexcept {
    if (szScript == nullptr)
        return E_INVALIDARG;
    try {
        return RunScript(szScript, false);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegObject::RunResource(LPCSTR szFileName, UINT nID, LPCSTR szType, bool bRegister) noexcept {
    if (szFileName == nullptr || szType == nullptr)
        return E_INVALIDARG;
    try {
        unique_hmodule module(LoadLibraryExA(szFileName, nullptr, LOAD_LIBRARY_AS_DATAFILE));
        if (!module)
            return HResultFromError(GetLastError());
        HRSRC hRsrc = FindResourceA(module.get(), MAKEINTRESOURCEA(nID), szType);
        if (hRsrc == nullptr)
            return HResultFromError(GetLastError());
        HGLOBAL hData = LoadResource(module.get(), hRsrc);
        if (hData == nullptr)
            return HResultFromError(GetLastError());
        DWORD cbData = SizeofResource(module.get(), hRsrc);
        const char* pData = static_cast<const char*>(LockResource(hData));
        if (pData == nullptr || cbData == 0)
            return HResultFromError(GetLastError());
        // The text ends at the resource's end or at a NUL inside it.
        std::string strScript(pData, cbData);
        strScript.resize(std::strlen(strScript.c_str()));
        module.reset();
        return RunScript(strScript, bRegister);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CRegObject::RunScript(const std::string& strScript, bool bRegister) noexcept {
    try {
        std::string strExpanded;
        if (!Expand(strScript, m_replacements, strExpanded))
            return REGISTRAR_E_SYNTAX;
        std::vector<Token> tokens;
        if (!Tokenize(strExpanded, tokens))
            return REGISTRAR_E_SYNTAX;
        std::vector<Node> keys;
        Parser parser(tokens);
        if (!parser.ParseScript(keys))
            return REGISTRAR_E_SYNTAX;

        if (!bRegister)
            return UnregisterAll(keys);
        for (const Node& node : keys) {
            HRESULT hr = RegisterKey(HKEY_CLASSES_ROOT, node);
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
