// libFuzzer target: the production walk and the reference walk on the same bytes, under each
// folder set of the table and one set derived from the input itself. Any disagreement aborts
// with the input described on stderr (libFuzzer saves the input as a crash file).
#include <cstdio>
#include <cstdlib>

#include "inspection/link_inspection.h"
#include "tests/reference/differential.h"

namespace {

void Fail(const std::string& why) {
    std::fputs(why.c_str(), stderr);
    std::abort();
}

uint64_t Fnv1a(const uint8_t* pb, size_t cb) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < cb; ++i)
        h = (h ^ pb[i]) * 0x100000001B3ull;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pbData, size_t cbData) {
    if (cbData > kLinkReadSize)
        return 0;  // never more than one read's worth
    const differential::Bytes data(pbData, pbData + cbData);

    static const std::vector<reference::Folders> table = differential::FolderTable();
    differential::Rng rng(Fnv1a(pbData, cbData));
    const reference::Folders own = differential::RandomFolders(rng);

    for (const reference::Folders& folders : table) {
        std::string why = differential::CompareWalks(data, folders);
        if (!why.empty())
            Fail(why);
    }
    std::string why = differential::CompareWalks(data, own);
    if (!why.empty())
        Fail(why);

    // The same bytes as a list held in memory, without a file around it.
    for (const reference::Folders& folders : table) {
        why = differential::CompareListWalks(data, folders);
        if (!why.empty())
            Fail(why);
    }

    // The same bytes as one judged item, straight into the trusted-folder test.
    if (cbData >= 1 && cbData <= 0xFFFF) {
        for (const reference::Folders& folders : table) {
            why = differential::CompareTrusted(data, folders);
            if (!why.empty())
                Fail(why);
        }
        why = differential::CompareTrusted(data, own);
        if (!why.empty())
            Fail(why);
    }
    return 0;
}
