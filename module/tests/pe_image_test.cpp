// The built Drovik.dll as a file: what it exports and what it needs at load time.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/win_support.h"

namespace {

// The headers of the DLL built beside this test program: PE32+ for the 64-bit build, PE32 for
// the 32-bit one.
#ifdef _WIN64
using NtHeaders = IMAGE_NT_HEADERS64;
// Has to match the NtHeaders alias above: the two header layouts differ in size and field offsets,
// and Nt() compares this value before anyone reads further fields.
constexpr WORD kOptionalMagic = IMAGE_NT_OPTIONAL_HDR64_MAGIC;
constexpr WORD kMachine = IMAGE_FILE_MACHINE_AMD64;
#else
using NtHeaders = IMAGE_NT_HEADERS32;
constexpr WORD kOptionalMagic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
constexpr WORD kMachine = IMAGE_FILE_MACHINE_I386;
#endif

// Parses the DLL's bytes as they lie on disk, without loading it, so each relative virtual address
// goes through Offset() before use. Offset(), ExportNames() and ImportedDlls() use the result of
// Nt() unchecked; callers must first make sure that it is not null.
class PeImage {
public:
    explicit PeImage(const std::string& strPath) {
        // A file that cannot be opened leaves m_bytes empty, which Empty() reports and which makes
        // Nt() return null.
        std::ifstream in(strPath, std::ios::binary);
        m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Follows the DOS header's e_lfanew to the NT headers. Returns null when a signature is
    // missing, the file is too short or the image has the other bitness.
    const NtHeaders* Nt() const {
        auto* pDos = At<IMAGE_DOS_HEADER>(0);
        if (pDos == nullptr || pDos->e_magic != IMAGE_DOS_SIGNATURE)
            return nullptr;
        auto* pNt = At<NtHeaders>(static_cast<size_t>(pDos->e_lfanew));
        if (pNt == nullptr || pNt->Signature != IMAGE_NT_SIGNATURE || pNt->OptionalHeader.Magic != kOptionalMagic)
            return nullptr;
        return pNt;
    }

    // File offset of a relative virtual address, through the section table.
    size_t Offset(DWORD rva) const {
        const NtHeaders* pNt = Nt();
        // The section table follows the optional header, whose real length is the one recorded in
        // the file header.
        auto* pSection = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
            reinterpret_cast<const BYTE*>(&pNt->OptionalHeader) + pNt->FileHeader.SizeOfOptionalHeader);
        for (WORD n = 0; n < pNt->FileHeader.NumberOfSections; ++n, ++pSection) {
            // Either size can be the larger: raw data is padded to the file alignment, while a
            // section's zero-filled tail takes no room in the file.
            DWORD cb = std::max(pSection->Misc.VirtualSize, pSection->SizeOfRawData);
            // For example, with a section at address 0x3000 whose raw data starts at 0x1A00,
            // address 0x3010 gives file offset 0x1A10.
            if (rva >= pSection->VirtualAddress && rva < pSection->VirtualAddress + cb)
                return rva - pSection->VirtualAddress + pSection->PointerToRawData;
        }
        // An address in no section gives the end of the file, where At() returns null and String()
        // returns an empty string.
        return m_bytes.size();
    }

    template <class T>
    const T* At(size_t off) const {
        // The whole T must fit in the file. The pointer refers into m_bytes and is valid only as
        // long as this object.
        return off + sizeof(T) <= m_bytes.size() ? reinterpret_cast<const T*>(&m_bytes[off]) : nullptr;
    }
    std::string String(DWORD rva) const {
        size_t off = Offset(rva);
        std::string str;
        while (off < m_bytes.size() && m_bytes[off] != 0)
            str += m_bytes[off++];
        return str;
    }

    // Functions and names are counted from separate tables, so an export without a name raises
    // *pcFunctions but adds nothing to the result. *pcFunctions is left as it was when there is no
    // export directory.
    std::vector<std::string> ExportNames(DWORD* pcFunctions) const {
        std::vector<std::string> names;
        const auto& dir = Nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        auto* pExports = At<IMAGE_EXPORT_DIRECTORY>(Offset(dir.VirtualAddress));
        if (dir.VirtualAddress == 0 || pExports == nullptr)
            return names;
        // Slots with a zero address are unused (the linker may start the table at ordinal 0).
        *pcFunctions = 0;
        for (DWORD n = 0; n < pExports->NumberOfFunctions; ++n) {
            auto* pRva = At<DWORD>(Offset(pExports->AddressOfFunctions) + n * sizeof(DWORD));
            if (pRva != nullptr && *pRva != 0)
                ++*pcFunctions;
        }
        for (DWORD n = 0; n < pExports->NumberOfNames; ++n) {
            auto* pRva = At<DWORD>(Offset(pExports->AddressOfNames) + n * sizeof(DWORD));
            if (pRva != nullptr)
                names.push_back(String(*pRva));
        }
        return names;
    }

    std::vector<std::string> ImportedDlls() const {
        std::vector<std::string> dlls;
        const auto& dir = Nt()->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        if (dir.VirtualAddress == 0)
            return dlls;
        // The descriptor array carries no count; an entry with a zero Name ends it, and so does
        // the end of the file.
        for (size_t off = Offset(dir.VirtualAddress);; off += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            auto* pDesc = At<IMAGE_IMPORT_DESCRIPTOR>(off);
            if (pDesc == nullptr || pDesc->Name == 0)
                break;
            dlls.push_back(String(pDesc->Name));
        }
        return dlls;
    }

    bool Empty() const { return m_bytes.empty(); }

private:
    std::vector<char> m_bytes;
};

TEST(ServerImage, ExportsExactlyTheFourServerFunctionsByName) {
    PeImage image(drovik_test::ServerPath());
    ASSERT_FALSE(image.Empty()) << drovik_test::ServerPath();
    ASSERT_NE(image.Nt(), nullptr);
    EXPECT_EQ(image.Nt()->FileHeader.Machine, kMachine);
    EXPECT_TRUE(image.Nt()->FileHeader.Characteristics & IMAGE_FILE_DLL);

    DWORD cFunctions = 0;
    std::vector<std::string> names = image.ExportNames(&cFunctions);
    // Sorted so that the comparison does not depend on the order of the name table.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                               "DllUnregisterServer"}));
    // Every exported function has a name: nothing is reachable by ordinal only.
    EXPECT_EQ(cFunctions, 4u);
}

// Covers the ordinary import directory, which the loader resolves at load time; delay-loaded DLLs
// are listed in a different directory.
TEST(ServerImage, ImportsOnlySystemDlls) {
    PeImage image(drovik_test::ServerPath());
    ASSERT_NE(image.Nt(), nullptr);
    std::vector<std::string> dlls = image.ImportedDlls();
    // With an empty list the loop below would check nothing and the test would pass.
    ASSERT_FALSE(dlls.empty());
    char szSystem[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryA(szSystem, MAX_PATH), 0u);
    for (const std::string& strDll : dlls) {
        // Import names may come in any letter case, while the searches below are case-sensitive.
        // The cast to unsigned char is needed because tolower is undefined for negative char
        // values.
        std::string strLower = strDll;
        for (char& ch : strLower)
            ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        // The runtime libraries of the toolchain never ship with the system.
        EXPECT_EQ(strLower.find("libstdc++"), std::string::npos) << strDll;
        EXPECT_EQ(strLower.find("libgcc"), std::string::npos) << strDll;
        EXPECT_EQ(strLower.find("libwinpthread"), std::string::npos) << strDll;
        // The file check does not depend on letter case, so the name is used as the import table
        // spells it.
        std::string strSystemCopy = std::string(szSystem) + "\\" + strDll;
        EXPECT_NE(GetFileAttributesA(strSystemCopy.c_str()), INVALID_FILE_ATTRIBUTES)
            << strDll << " is not a system DLL";
    }
}

}  // namespace
