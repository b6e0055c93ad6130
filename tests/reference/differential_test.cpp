// The production walk against the reference walk over hand-built fixtures and a bounded,
// deterministic stream of generated and mutated inputs. Any disagreement fails and prints the
// input (and leaves it as a file that the differential fuzz target can replay).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "tests/reference/differential.h"

namespace {

using differential::Bytes;

constexpr int kMaxReported = 5;

// A shortcut's bytes from its list's first item on: the list as a shortcut object would hold
// it (the fuzz target replays a saved list as it is).
constexpr size_t kListOffset = 78;
Bytes ListPart(const Bytes& data) { return Bytes(data.begin() + kListOffset, data.end()); }

// DROVIK_DIFFERENTIAL_INPUTS raises the bound for a longer run; CI keeps the default.
uint64_t InputBudget(uint64_t nDefault) {
    const char* psz = std::getenv("DROVIK_DIFFERENTIAL_INPUTS");
    if (!psz || !*psz)
        return nDefault;
    return std::strtoull(psz, nullptr, 10);
}

class Mismatches {
public:
    // Returns false once enough has been reported, so the caller can stop early.
    bool Check(const std::string& why, const Bytes& input) {
        if (why.empty())
            return true;
        ++m_n;
        std::string path = ::testing::TempDir() + "differential-mismatch-" + std::to_string(m_n) + ".bin";
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(input.data(), 1, input.size(), f);
            std::fclose(f);
        }
        ADD_FAILURE() << why << "input saved as " << path;
        return m_n < kMaxReported;
    }

private:
    int m_n = 0;
};

TEST(ReferenceWalk, GivesTheRulesVerdictsOnFixtures) {
    reference::Folders folders = differential::FixedFolders();
    for (const differential::Fixture& fixture : differential::Fixtures()) {
        EXPECT_EQ(reference::Walk(fixture.data, folders).bBlocked, fixture.bBlocked) << fixture.name;
    }
}

TEST(ReferenceWalk, TrustedTestFollowsTheWorkedExamples) {
    reference::Folders folders;
    folders.narrow[0] = "C:\\WINDOWS\\system32";
    auto narrow = [](const std::string& path, size_t cbAvail) {
        Bytes item(12, 0x33);
        item.insert(item.end(), path.begin(), path.end());
        item.resize(cbAvail, 0);
        return item;
    };
    EXPECT_TRUE(reference::IsTrusted(narrow("C:\\WINDOWS\\system32\\", 60), folders));
    EXPECT_TRUE(reference::IsTrusted(narrow("c:\\windows\\system32\\", 60), folders));
    // Every character of the folder counts, and the path must lie inside it.
    EXPECT_FALSE(reference::IsTrusted(narrow("C:\\WINDOWS\\system3X\\", 60), folders));
    EXPECT_FALSE(reference::IsTrusted(narrow("C:\\WINDOWS\\system32X\\", 60), folders));
    EXPECT_FALSE(reference::IsTrusted(narrow("C:\\WINDOWS\\system32\\..\\x", 60), folders));
    EXPECT_FALSE(reference::IsTrusted(narrow("C:\\WINDOWS\\system3", 30), folders));
    EXPECT_FALSE(reference::IsTrusted(narrow("C:\\WINDOWS\\system32\\", 12), folders));

    folders.wide[0] = u"C:\\WINDOWS\\system32";
    std::u16string path = u"C:\\WINDOWS\\system32\\a.cpl";
    Bytes wide(24, 0x44);
    wide[12] = 0;
    for (char16_t ch : path)
        wide.insert(wide.end(), {static_cast<uint8_t>(ch), static_cast<uint8_t>(ch >> 8)});
    // 24 + 2 x 19 bytes let the folder take part but cut the path before its NUL.
    Bytes cut = wide;
    cut.resize(62);
    EXPECT_FALSE(reference::IsTrusted(cut, folders));
    wide.insert(wide.end(), {0, 0});
    EXPECT_TRUE(reference::IsTrusted(wide, folders));
    wide.pop_back();
    EXPECT_FALSE(reference::IsTrusted(wide, folders));
}

TEST(Differential, AgreesOnFixturesUnderEveryFolderSet) {
    Mismatches mismatches;
    for (const reference::Folders& folders : differential::FolderTable()) {
        for (const differential::Fixture& fixture : differential::Fixtures()) {
            if (!mismatches.Check(differential::CompareWalks(fixture.data, folders), fixture.data))
                return;
            if (fixture.data.size() > kListOffset &&
                !mismatches.Check(differential::CompareListWalks(ListPart(fixture.data), folders),
                                  ListPart(fixture.data)))
                return;
        }
    }
}

TEST(Differential, AgreesOnGeneratedAndMutatedShortcuts) {
    const uint64_t nInputs = InputBudget(300000);
    differential::Rng rng(0x5EED1234ABCDull);
    const std::vector<reference::Folders> table = differential::FolderTable();
    const std::vector<differential::Fixture> fixtures = differential::Fixtures();
    reference::Folders randomFolders = differential::RandomFolders(rng);
    Mismatches mismatches;
    uint64_t nTried = 0;
    // Blocked verdicts per way in and list: the generator must reach every one of them.
    std::map<std::string, uint64_t> blockedBy;
    // Inputs that went through each place of the rule behind an anchor, likewise.
    std::map<uint32_t, uint64_t> reached;
    for (uint64_t i = 0; i < nInputs; ++i) {
        // Half the inputs see the fixed set; the rest a table entry or a set that changes often.
        const reference::Folders* folders = &table[0];
        if (i % 4 == 1)
            folders = &table[(i / 4) % table.size()];
        if (i % 4 >= 2) {
            if (i % 256 == 2)
                randomFolders = differential::RandomFolders(rng);
            folders = &randomFolders;
        }
        Bytes data =
            (i % 8 == 7) ? fixtures[(i / 8) % fixtures.size()].data : differential::RandomShortcut(rng, *folders);
        if (rng() % 3 != 0)
            data = differential::Mutate(rng, data);
        ++nTried;
        if (!mismatches.Check(differential::CompareWalks(data, *folders), data))
            break;
        // The same list as a shortcut object holds it, without the file around it.
        if (data.size() > kListOffset &&
            !mismatches.Check(differential::CompareListWalks(ListPart(data), *folders), ListPart(data)))
            break;
        const reference::Outcome outcome = reference::Walk(data, *folders);
        for (uint32_t bit = 1; bit != 0 && bit <= outcome.cases; bit <<= 1)
            if (outcome.cases & bit)
                ++reached[bit];
        if (outcome.bBlocked)
            ++blockedBy[std::to_string(static_cast<int>(outcome.way)) +
                        (outcome.bAlternateList ? " alternate" : " main") +
                        (outcome.nItem == 0 ? " off the items" : "")];
    }
    std::cout << "differential: " << nTried << " shortcut inputs compared\n";
    for (const auto& [name, count] : blockedBy)
        std::cout << "differential: blocked by way " << name << ": " << count << "\n";
    const struct {
        uint32_t bit;
        const char* name;
    } kCases[] = {
        {reference::kCategoryPassedOver, "a category item passed over"},
        {reference::kSecondCategoryJudged, "a second category item judged"},
        {reference::kClassItemAnchor, "a 20-byte class item naming the Control Panel behind an anchor"},
        {reference::kNamespaceChildEnds, "a 20-byte class item naming a namespace child behind an anchor"},
        {reference::kClassItemJudged, "a 20-byte class item naming another class behind an anchor judged"},
        {reference::kOtherClassItemJudged, "another type-0x2E/0x1F item behind an anchor judged"},
        {reference::kJunctionNarrow, "a junction folder by its 8-bit name"},
        {reference::kJunctionWide, "a junction folder by its UTF-16 name"},
        {reference::kJunctionByClass, "a junction folder by the class's bytes"},
        {reference::kDelegateJunction, "a delegate item as a junction folder"},
        {reference::kNameNotExtension, "the identifier's text in a name, not as its extension"},
        {reference::kJunctionJudged, "a junction folder behind an anchor judged"},
        {reference::kBlockBehindCategory, "a re-rooting block at the item behind a category item"},
        {reference::kControlPanelItemAnchor, "a judged type-0x71 item naming the Control Panel"},
        {reference::kControlPanelItemEnds, "a judged type-0x71 item naming another folder"},
    };
    for (const auto& c : kCases)
        std::cout << "differential: reached " << c.name << ": " << reached[c.bit] << "\n";
    if (nInputs >= 100000) {
        // Ways: 1 classic, 2 category, 3 root item, 4 special folder, 5 known folder, 6 junction
        // by name, 7 junction by class, 8 type-0x71 Control Panel item.
        for (const char* name : {"1 main", "2 main", "3 main", "4 main", "5 main", "6 main", "7 main", "8 main",
                                 "1 alternate", "3 alternate", "6 alternate", "7 alternate", "8 alternate",
                                 "4 main off the items", "5 main off the items"})
            EXPECT_GT(blockedBy[name], 0u) << "no input blocked by way " << name;
        for (const auto& c : kCases)
            EXPECT_GT(reached[c.bit], 0u) << "no input reached " << c.name;
    }
}

TEST(Differential, TrustedFolderTestAgreesOnItems) {
    const uint64_t nInputs = InputBudget(300000);
    differential::Rng rng(0x7A57ED);
    const std::vector<reference::Folders> table = differential::FolderTable();
    reference::Folders randomFolders = differential::RandomFolders(rng);
    Mismatches mismatches;
    uint64_t nTried = 0;
    for (uint64_t i = 0; i < nInputs; ++i) {
        if (i % 128 == 0)
            randomFolders = differential::RandomFolders(rng);
        const reference::Folders& folders = (i % 2) ? randomFolders : table[(i / 2) % table.size()];
        Bytes item = differential::RandomPathItem(rng, folders);
        ++nTried;
        if (!mismatches.Check(differential::CompareTrusted(item, folders), item))
            break;
    }
    std::cout << "differential: " << nTried << " items compared by the trusted-folder test\n";
}

}  // namespace
