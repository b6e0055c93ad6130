// Owners that give back what they hold when they go: a COM interface reference, a registry
// key, a kernel handle, an icon, memory from the COM task allocator.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <memory>

// One reference on an interface pointer, released when the owner goes.
template <class T>
class CComPtr {
public:
    CComPtr() noexcept = default;
    CComPtr(const CComPtr&) = delete;
    CComPtr& operator=(const CComPtr&) = delete;
    CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
    CComPtr& operator=(CComPtr&& o) noexcept {
        // operator& is the out-parameter form, so identity goes through std::addressof.
        if (this != std::addressof(o)) {
            Release();
            p = o.p;
            o.p = nullptr;
        }
        return *this;
    }
    ~CComPtr() { Release(); }

    // Gives the reference up now (null-safe); the pointer becomes null.
    void Release() noexcept {
        T* pOld = p;
        p = nullptr;
        if (pOld != nullptr)
            pOld->Release();
    }
    // Takes over a reference the caller already owns.
    void Attach(T* pNew) noexcept {
        Release();
        p = pNew;
    }
    T* Detach() noexcept {
        T* pOld = p;
        p = nullptr;
        return pOld;
    }
    // For an out-parameter: whatever was held is released first.
    T** operator&() noexcept {
        Release();
        return &p;
    }
    void** ReleaseAndGetVoidAddress() noexcept { return reinterpret_cast<void**>(operator&()); }

    operator T*() const noexcept { return p; }
    T* operator->() const noexcept { return p; }
    T* Get() const noexcept { return p; }

    T* p = nullptr;
};

// An open registry key, closed when the owner goes.
class UniqueHKey {
public:
    UniqueHKey() noexcept = default;
    explicit UniqueHKey(HKEY h) noexcept : m_h(h) {}
    UniqueHKey(const UniqueHKey&) = delete;
    UniqueHKey& operator=(const UniqueHKey&) = delete;
    UniqueHKey(UniqueHKey&& o) noexcept : m_h(o.m_h) { o.m_h = nullptr; }
    UniqueHKey& operator=(UniqueHKey&& o) noexcept {
        if (this != &o) {
            Reset();
            m_h = o.m_h;
            o.m_h = nullptr;
        }
        return *this;
    }
    ~UniqueHKey() { Reset(); }

    void Reset() noexcept {
        if (m_h != nullptr)
            RegCloseKey(m_h);
        m_h = nullptr;
    }
    // For an out-parameter of RegOpenKeyEx/RegCreateKeyEx.
    HKEY* Put() noexcept {
        Reset();
        return &m_h;
    }
    HKEY Get() const noexcept { return m_h; }
    explicit operator bool() const noexcept { return m_h != nullptr; }

private:
    HKEY m_h = nullptr;
};

// A kernel handle (file, event, thread), closed when the owner goes.
// Both null and INVALID_HANDLE_VALUE mean "nothing held".
class UniqueHandle {
public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE h) noexcept : m_h(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : m_h(o.m_h) { o.m_h = nullptr; }
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) {
            Reset();
            m_h = o.m_h;
            o.m_h = nullptr;
        }
        return *this;
    }
    ~UniqueHandle() { Reset(); }

    void Reset(HANDLE h = nullptr) noexcept {
        if (IsValid())
            CloseHandle(m_h);
        m_h = h;
    }
    HANDLE Get() const noexcept { return m_h; }
    bool IsValid() const noexcept { return m_h != nullptr && m_h != INVALID_HANDLE_VALUE; }
    explicit operator bool() const noexcept { return IsValid(); }

private:
    HANDLE m_h = nullptr;
};

// An icon, destroyed when the owner goes: the icons that Extract hands out belong to whoever
// asked for them.
class UniqueIcon {
public:
    UniqueIcon() noexcept = default;
    explicit UniqueIcon(HICON h) noexcept : m_h(h) {}
    UniqueIcon(const UniqueIcon&) = delete;
    UniqueIcon& operator=(const UniqueIcon&) = delete;
    ~UniqueIcon() { Reset(); }

    void Reset(HICON h = nullptr) noexcept {
        if (m_h != nullptr)
            DestroyIcon(m_h);
        m_h = h;
    }
    // For an out-parameter such as Extract's.
    HICON* Put() noexcept {
        Reset();
        return &m_h;
    }
    HICON Get() const noexcept { return m_h; }

private:
    HICON m_h = nullptr;
};

// Memory that a callee handed over from the COM task allocator (an item-identifier list, a
// string), freed with CoTaskMemFree when the owner goes.
template <class T>
class UniqueCoTaskMem {
public:
    UniqueCoTaskMem() noexcept = default;
    UniqueCoTaskMem(const UniqueCoTaskMem&) = delete;
    UniqueCoTaskMem& operator=(const UniqueCoTaskMem&) = delete;
    ~UniqueCoTaskMem() { Reset(); }

    void Reset() noexcept {
        CoTaskMemFree(m_p);
        m_p = nullptr;
    }
    // For an out-parameter; hand it over only to a call that allocates on success and
    // leaves the pointer null on failure, as COM's rules ask.
    T** Put() noexcept {
        Reset();
        return &m_p;
    }
    T* Get() const noexcept { return m_p; }

private:
    T* m_p = nullptr;
};
