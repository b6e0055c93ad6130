// The libraries a container reader loads for itself when it first meets its kind of container,
// kept for the reader's life: a run that meets none pays nothing for them.
#pragma once

#include <dlfcn.h>

#include <string>

// The library, or nullptr with the loader's words in *pError (where given).
inline void* OpenLibrary(const char* pszFile, std::string* pError = nullptr) {
    void* pLibrary = dlopen(pszFile, RTLD_NOW | RTLD_LOCAL);
    if (pLibrary == nullptr && pError != nullptr) {
        const char* psz = dlerror();
        *pError = psz != nullptr ? psz : std::string(pszFile) + " could not be loaded";
    }
    return pLibrary;
}

// Sets pfn to the library's function of that name; false where it has none.
template <class F>
bool FindFunction(void* pLibrary, const char* pszName, F*& pfn) {
    pfn = reinterpret_cast<F*>(dlsym(pLibrary, pszName));
    return pfn != nullptr;
}
