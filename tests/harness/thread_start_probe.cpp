// A 32-bit Windows program that ends the moment a thread it has just started registers with
// the wineserver: the end that killed 32-bit test programs by SIGSEGV after they had passed
// (see cmake/wine-thread-start.c). The moment shows as the thread's TEB becoming known to
// NtQueryInformationThread, which Wine answers from what the thread registered; its start
// routine has written the thread's pthread id into the TEB just before, and used to give the
// TEB the thread's %gs, the selector that the signal handler of the process's end loads,
// only after the registration's reply.
// Before it ends, it checks each of a row of threads at that moment: its TEB must already
// hold %gs (exit status 1 and a line saying which thread if not). The layout read here is
// 32-bit Wine 8's; a registration that is never seen, or a TEB without the pthread id where
// Wine 8 keeps it (another layout, or not Wine), is exit status 2, never a pass. Never a test
// by itself: thread_start_test.sh runs it many times at once.
#include <windows.h>

#include <cstdio>

namespace {

// Where 32-bit Wine keeps these in a TEB (Wine's ntdll_thread_data, and the selector its
// signal handlers load).
constexpr unsigned kTebGs = 0x1d8;
constexpr unsigned kTebPthreadId = 0x228;
constexpr int kCheckedThreads = 16;
constexpr DWORD kStartTimeoutMs = 10000;
// Below it nothing is ever mapped.
constexpr ULONG_PTR kLowestAddress = 0x10000;

struct ThreadBasicInformation {
    LONG ExitStatus;
    void* TebBaseAddress;
    void* UniqueProcess;
    void* UniqueThread;
    ULONG_PTR AffinityMask;
    LONG Priority;
    LONG BasePriority;
};
using NtQueryInformationThreadFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kThreadBasicInformation = 0;

DWORD WINAPI WaitForever(void*) {
    Sleep(INFINITE);
    return 0;
}

unsigned TebWord(const void* pTeb, unsigned offset) {
    return *reinterpret_cast<const volatile unsigned*>(static_cast<const char*>(pTeb) + offset);
}

// Starts a thread and waits until it has registered with the wineserver; gives its TEB, or
// null when the thread could not be started or its registration was not seen in time.
const void* StartThreadAndSeeItRegister(NtQueryInformationThreadFn query) {
    HANDLE hThread = CreateThread(nullptr, 0, WaitForever, nullptr, 0, nullptr);
    if (hThread == nullptr)
        return nullptr;
    // Before the thread registers, Wine gives no TEB (or the 32-bit TEB's offset from none).
    ThreadBasicInformation info{};
    const DWORD start = GetTickCount();
    while (query(hThread, kThreadBasicInformation, &info, sizeof(info), nullptr) != 0 ||
           reinterpret_cast<ULONG_PTR>(info.TebBaseAddress) < kLowestAddress) {
        if (GetTickCount() - start > kStartTimeoutMs) {
            info.TebBaseAddress = nullptr;
            break;
        }
        YieldProcessor();
    }
    CloseHandle(hThread);
    return info.TebBaseAddress;
}

// Says what is wrong with the TEB of a thread that has just registered, or nothing.
const char* TebFault(const void* pTeb) {
    if (pTeb == nullptr)
        return "its registration was not seen";
    if (TebWord(pTeb, kTebPthreadId) == 0)
        return "its TEB holds no pthread id where 32-bit Wine 8 keeps it";
    if (TebWord(pTeb, kTebGs) == 0)
        return "it registered without %gs in its TEB";
    return nullptr;
}

}  // namespace

int main() {
    const auto query = reinterpret_cast<NtQueryInformationThreadFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    if (query == nullptr) {
        std::printf("thread_start_probe: no NtQueryInformationThread\n");
        return 2;
    }
    for (int i = 0; i <= kCheckedThreads; ++i) {
        const void* pTeb = StartThreadAndSeeItRegister(query);
        if (const char* pszFault = TebFault(pTeb)) {
            std::printf("thread_start_probe: thread %d: %s\n", i, pszFault);
            std::fflush(stdout);
            return pTeb != nullptr && TebWord(pTeb, kTebPthreadId) != 0 ? 1 : 2;
        }
        // At once after the last: that thread is still taking in the registration's reply.
        if (i == kCheckedThreads)
            ExitProcess(0);
    }
    return 2;
}
