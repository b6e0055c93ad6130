/*
 * Checks that C++ exceptions can be thrown and caught both inside a DLL loaded at run time, found
 * beside the test program, and in the program itself.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "win32/raii.h"

namespace {

std::string ProbePath() {
    char sz[MAX_PATH];
    DWORD cch = GetModuleFileNameA(nullptr, sz, MAX_PATH);
    std::string str(sz, cch);
    return str.substr(0, str.find_last_of('\\') + 1) + "throw_probe.dll";
}

TEST(ToolchainExceptions, ThrownAndCaughtInsideADll) {
    unique_hmodule probe(LoadLibraryA(ProbePath().c_str()));
    ASSERT_TRUE(probe) << ProbePath();
    auto pfn =
        reinterpret_cast<int (*)(int)>(reinterpret_cast<void*>(GetProcAddress(probe.get(), "ThrowAndCatchInside")));
    ASSERT_NE(pfn, nullptr);
    for (int nDepth : {0, 1, 5}) {
        SCOPED_TRACE(nDepth);
        // Throw runs for nDepth down to 0, so nDepth + 1 objects are destroyed, and the message
        // has 7 characters: depth 5 gives 607.
        EXPECT_EQ(pfn(nDepth), (nDepth + 1) * 100 + 7);
    }
}

TEST(ToolchainExceptions, ThrownAndCaughtInTheProgram) {
    EXPECT_THROW(throw std::logic_error("x"), std::logic_error);
    try {
        std::string().at(1);
        FAIL() << "no exception";
    } catch (const std::out_of_range&) {
    }
}

}  // namespace
