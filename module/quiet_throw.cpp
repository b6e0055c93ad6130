// The C++ runtime's throw helpers, replaced. The runtime's own ones throw std::length_error,
// std::out_of_range and their kin, whose constructors copy the message into reference-counted
// strings and bring a second copy of each class for transactional memory: 20 KB of a DLL that
// is loaded into every process that shows a shortcut's icon. The server catches every
// exception at its entry points whatever its type (the only ones that can arise are failed
// allocations inside the standard strings and containers), so each helper throws the one
// small exception std::bad_alloc.
#include <cstdlib>
#include <new>

namespace std {

[[noreturn]] void __throw_bad_exception() { throw bad_alloc(); }
[[noreturn]] void __throw_bad_alloc() { throw bad_alloc(); }
[[noreturn]] void __throw_bad_array_new_length() { throw bad_alloc(); }
[[noreturn]] void __throw_bad_cast() { throw bad_alloc(); }
[[noreturn]] void __throw_bad_typeid() { throw bad_alloc(); }
[[noreturn]] void __throw_logic_error(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_domain_error(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_invalid_argument(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_length_error(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_out_of_range(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) { throw bad_alloc(); }
[[noreturn]] void __throw_runtime_error(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_range_error(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_overflow_error(const char*) { throw bad_alloc(); }
[[noreturn]] void __throw_underflow_error(const char*) { throw bad_alloc(); }

// A failed assertion of the standard library (the 32-bit build turns them on, see
// cmake/mingw-clang-i686.cmake) only aborts: the runtime's own handler prints the failed
// condition and the demangled function, and brings 66 KB of printing and demangling along.
void __glibcxx_assert_fail(const char*, int, const char*, const char*) noexcept { std::abort(); }

}  // namespace std
