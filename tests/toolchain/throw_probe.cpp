// throw_probe.dll: throws through two frames that own objects and catches the exception in
// the export, as the registrar inside Drovik.dll catches a failed allocation.
#include <windows.h>

#include <stdexcept>
#include <string>

namespace {

struct Counted {
    int* pcDestroyed;
    ~Counted() { ++*pcDestroyed; }
};

__attribute__((noinline)) void Throw(int nDepth, int* pcDestroyed) {
    Counted counted{pcDestroyed};
    if (nDepth == 0)
        throw std::runtime_error(std::string(7, 'x'));
    Throw(nDepth - 1, pcDestroyed);
}

}  // namespace

// The number of frames unwound (each frame's object destroyed) times 100, plus the length of
// the caught message; -1 when nothing was caught.
extern "C" __declspec(dllexport) int ThrowAndCatchInside(int nDepth) {
    int cDestroyed = 0;
    try {
        Throw(nDepth, &cDestroyed);
    } catch (const std::runtime_error& e) {
        return cDestroyed * 100 + static_cast<int>(std::string(e.what()).size());
    }
    return -1;
}
