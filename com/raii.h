// The one owner of everything the Windows code holds and must give back: kernel handles,
// files, registry keys, modules, icons, GDI objects, COM interface references and COM task
// memory. Modelled on WIL's unique_any: the type names its release function and its empty
// value, so that an owner of a CreateFile result (empty: INVALID_HANDLE_VALUE) and an owner of
// an event (empty: null) are different types and cannot be mixed up.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <memory>

namespace raii_detail {
// Plain functions of our own: a dllimport'ed system function has no constant address.
inline void CloseKernelHandle(HANDLE h) noexcept { CloseHandle(h); }
inline void CloseKey(HKEY h) noexcept { RegCloseKey(h); }
inline void UnloadModule(HMODULE h) noexcept { FreeLibrary(h); }
inline void DestroyIconHandle(HICON h) noexcept { DestroyIcon(h); }
template <class T>
void DeleteGdiObject(T h) noexcept { DeleteObject(h); }
inline void DeleteMemoryDC(HDC h) noexcept { DeleteDC(h); }
inline void ReleaseScreenDC(HDC h) noexcept { ReleaseDC(nullptr, h); }
template <class I>
void ReleaseInterface(I* p) noexcept { p->Release(); }
template <class T>
void FreeTaskMem(T* p) noexcept { CoTaskMemFree(p); }
}  // namespace raii_detail

// Owns one T, given back through Close unless it equals the empty value Empty.
template <class T, void (*Close)(T) noexcept, INT_PTR Empty = 0>
class unique_any {
public:
    static T empty() noexcept { return reinterpret_cast<T>(Empty); }

    unique_any() noexcept = default;
    explicit unique_any(T h) noexcept : m_h(h) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& o) noexcept : m_h(o.detach()) {}
    unique_any& operator=(unique_any&& o) noexcept {
        if (this != std::addressof(o))
            reset(o.detach());
        return *this;
    }
    ~unique_any() { reset(); }

    // Gives up what is held (the owner is empty before Close runs) and takes over h.
    void reset(T h = empty()) noexcept {
        T hOld = m_h;
        m_h = h;
        if (hOld != empty())
            Close(hOld);
    }
    // Hands what is held over to the caller, who then owns it. Not called release: on a COM
    // pointer that name would read as IUnknown::Release and leak instead.
    T detach() noexcept {
        T h = m_h;
        m_h = empty();
        return h;
    }
    // For an out-parameter: whatever was held is given back first.
    T* put() noexcept {
        reset();
        return &m_h;
    }
    // For a void** out-parameter (QueryInterface, CoCreateInstance).
    void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

    T get() const noexcept { return m_h; }
    explicit operator bool() const noexcept { return m_h != empty(); }
    // For interface pointers.
    T operator->() const noexcept { return m_h; }

private:
    T m_h = empty();
};

// Events, threads, processes: the functions that make them answer null on failure.
using unique_handle = unique_any<HANDLE, &raii_detail::CloseKernelHandle>;
// Files and pipes: CreateFile and CreateNamedPipe answer INVALID_HANDLE_VALUE on failure.
using unique_hfile = unique_any<HANDLE, &raii_detail::CloseKernelHandle, -1>;
using unique_hkey = unique_any<HKEY, &raii_detail::CloseKey>;
using unique_hmodule = unique_any<HMODULE, &raii_detail::UnloadModule>;
// The icons that Extract hands out belong to whoever asked for them.
using unique_hicon = unique_any<HICON, &raii_detail::DestroyIconHandle>;
using unique_hbitmap = unique_any<HBITMAP, &raii_detail::DeleteGdiObject<HBITMAP>>;
// A DC of CreateCompatibleDC, and the screen's DC of GetDC(nullptr).
using unique_hdc = unique_any<HDC, &raii_detail::DeleteMemoryDC>;
using unique_screen_dc = unique_any<HDC, &raii_detail::ReleaseScreenDC>;
// One reference on an interface.
template <class I>
using com_ptr = unique_any<I*, &raii_detail::ReleaseInterface<I>>;
// Memory a callee handed over from the COM task allocator (an item-identifier list, a string).
template <class T>
using unique_cotaskmem_ptr = unique_any<T*, &raii_detail::FreeTaskMem<T>>;

// ---- The owners above replace these; they go once no code uses them any more. ----------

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
