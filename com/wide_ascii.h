// An ASCII text constant in its UTF-16 form, made from the one spelling at compile time, for
// the registry's UTF-16 functions.
#pragma once

#include <cstddef>

template <std::size_t N>
struct WideAscii {
    wchar_t sz[N];
};

template <std::size_t N>
constexpr WideAscii<N> WidenAscii(const char (&sz)[N]) noexcept {
    WideAscii<N> wide{};
    for (std::size_t n = 0; n < N; ++n)
        wide.sz[n] = static_cast<wchar_t>(sz[n]);
    return wide;
}
