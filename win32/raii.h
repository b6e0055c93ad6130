// The one owner of everything the Windows code holds and must give back: kernel handles,
// files, registry keys, modules, icons, GDI objects, COM interface references and COM task
// memory. Modelled on WIL's unique_any: the type names its release function and its empty
// value, so that an owner of a CreateFile result (empty: INVALID_HANDLE_VALUE) and an owner of
// an event (empty: null) are different types and cannot be mixed up.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstddef>
#include <memory>
#include <type_traits>

namespace raii_detail {
// Plain functions of our own: a dllimport'ed system function has no constant address.
inline void CloseKernelHandle(HANDLE h) noexcept { CloseHandle(h); }
inline void CloseKey(HKEY h) noexcept { RegCloseKey(h); }
inline void CloseFind(HANDLE h) noexcept { FindClose(h); }
inline void UnloadModule(HMODULE h) noexcept { FreeLibrary(h); }
inline void DestroyIconHandle(HICON h) noexcept { DestroyIcon(h); }
template <class T>
void DeleteGdiObject(T h) noexcept {
    DeleteObject(h);
}
inline void DeleteMemoryDC(HDC h) noexcept { DeleteDC(h); }
inline void ReleaseScreenDC(HDC h) noexcept { ReleaseDC(nullptr, h); }
template <class I>
void ReleaseInterface(I* p) noexcept {
    p->Release();
}
template <class T>
void FreeTaskMem(T* p) noexcept {
    CoTaskMemFree(p);
}
}  // namespace raii_detail

// Owns one T, given back through Close unless it equals the empty value Empty.
template <class T, void (*Close)(T) noexcept, INT_PTR Empty = 0>
class unique_any {
public:
    static T empty() noexcept {
        if constexpr (std::is_integral_v<T>)
            return static_cast<T>(Empty);  // a handle that is a number (MSIHANDLE)
        else
            return reinterpret_cast<T>(Empty);
    }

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

    // Whether the owner is empty, as for a plain pointer: only where empty is null. An empty
    // owner of a file (INVALID_HANDLE_VALUE) would compare unequal to nullptr, so such owners
    // cannot be compared with it at all; operator bool says whether they hold something.
    template <INT_PTR E = Empty, std::enable_if_t<E == 0, int> = 0>
    friend bool operator==(const unique_any& a, std::nullptr_t) noexcept {
        return a.m_h == nullptr;
    }
    template <INT_PTR E = Empty, std::enable_if_t<E == 0, int> = 0>
    friend bool operator!=(const unique_any& a, std::nullptr_t) noexcept {
        return a.m_h != nullptr;
    }

private:
    T m_h = empty();
};

// Events, threads, processes: the functions that make them answer null on failure.
using unique_handle = unique_any<HANDLE, &raii_detail::CloseKernelHandle>;
// Files and pipes: CreateFile and CreateNamedPipe answer INVALID_HANDLE_VALUE on failure.
using unique_hfile = unique_any<HANDLE, &raii_detail::CloseKernelHandle, -1>;
// A FindFirstFile search (INVALID_HANDLE_VALUE on failure, closed by FindClose).
using unique_hfind = unique_any<HANDLE, &raii_detail::CloseFind, -1>;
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
