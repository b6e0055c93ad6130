// The owner template: each kind's empty value, what is given back and when, and which owners
// may be compared with nullptr at all.
#include <gtest/gtest.h>

#include <windows.h>

#include <type_traits>
#include <utility>

#include "win32/raii.h"

namespace {

template <class T, class = void>
struct ComparesWithNull : std::false_type {};
template <class T>
struct ComparesWithNull<
    T, std::void_t<decltype(std::declval<const T&>() == nullptr), decltype(std::declval<const T&>() != nullptr)>>
    : std::true_type {};

// Where empty is null, "== nullptr" means empty. An empty file or search owner holds
// INVALID_HANDLE_VALUE and would compare unequal to nullptr: the comparison does not compile.
static_assert(ComparesWithNull<unique_handle>::value);
static_assert(ComparesWithNull<unique_hkey>::value);
static_assert(ComparesWithNull<com_ptr<IUnknown>>::value);
static_assert(ComparesWithNull<unique_cotaskmem_ptr<wchar_t>>::value);
static_assert(!ComparesWithNull<unique_hfile>::value);
static_assert(!ComparesWithNull<unique_hfind>::value);

// Whether a kernel handle is still open in this process.
bool IsOpen(HANDLE h) {
    DWORD dwFlags = 0;
    return GetHandleInformation(h, &dwFlags) != FALSE;
}

TEST(Raii, EachKindHasItsOwnEmptyValue) {
    EXPECT_EQ(unique_handle().get(), nullptr);
    EXPECT_EQ(unique_hfile().get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(unique_hfind().get(), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(unique_handle() == nullptr);

    // A failed open or search is an empty owner, with nothing to give back.
    const wchar_t* const pszMissing = L"C:\\no such folder\\no such file";
    unique_hfile file(CreateFileW(pszMissing, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(file);
    WIN32_FIND_DATAW data;
    unique_hfind find(FindFirstFileW(pszMissing, &data));
    EXPECT_FALSE(find);
    unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    EXPECT_TRUE(event != nullptr);
}

TEST(Raii, WhatIsHeldIsGivenBackOnceByItsOwner) {
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(hEvent, nullptr);
    {
        unique_handle first(hEvent);
        unique_handle second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), hEvent);
        unique_handle third;
        third = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_TRUE(IsOpen(hEvent));
    }
    EXPECT_FALSE(IsOpen(hEvent));

    // reset gives back at once; detach hands over without giving back.
    unique_hfile file(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    const HANDLE hFile = file.get();
    file.reset();
    EXPECT_FALSE(file);
    EXPECT_FALSE(IsOpen(hFile));

    unique_handle kept(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(kept);
    const HANDLE hKept = kept.detach();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(IsOpen(hKept));
    CloseHandle(hKept);
}

}  // namespace
