#include "tools/lnkscan/scan.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/link_file.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* pFile) const { std::fclose(pFile); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// The verdict comes from the inspection's own single read, which hands back no bytes.
// The held path is therefore read again for blocked type-0 items only, and checked to be
// still a type-0 item of the same size; a file changed in between is reported as such.
void ReadHeldPath(const std::string& path, ScanResult& result)
{
    const LinkFinding& finding = result.finding;
    if (finding.cbAvail <= 12) {
        result.held = ScanResult::Held::NoPath;   // too short to hold one; nothing to read
        return;
    }
    result.held = ScanResult::Held::Changed;
    if ( finding.ibItem >= kLinkReadSize ||
        finding.cbAvail > kLinkReadSize - finding.ibItem)
        return;
    UniqueFile file(std::fopen(path.c_str(), "rb"));
    if (!file || std::fseek(file.get(), static_cast<long>(finding.ibItem), SEEK_SET) != 0)
        return;
    std::unique_ptr<uint8_t[]> item(new uint8_t[finding.cbAvail]);
    if (std::fread(item.get(), 1, finding.cbAvail, file.get()) != finding.cbAvail)
        return;
    uint32_t cbItem = item[0] | (uint32_t(item[1]) << 8);
    if (item[2] != 0 || cbItem < finding.cbAvail)
        return;
    ExtractHeldPath(item.get(), finding.cbAvail, result);
}

} // namespace

void ExtractHeldPath(const uint8_t* pbItem, uint32_t cbAvail, ScanResult& result)
{
    result.narrowPath.clear();
    result.widePath.clear();
    if (cbAvail <= 12) {
        result.held = ScanResult::Held::NoPath;
        return;
    }
    if (pbItem[12] != 0) {
        result.held = ScanResult::Held::Narrow;
        for (uint32_t i = 12; i < cbAvail && pbItem[i] != 0; ++i)
            result.narrowPath.push_back(static_cast<char>(pbItem[i]));
        return;
    }
    result.held = ScanResult::Held::Wide;
    for (uint32_t i = 24; i + 1 < cbAvail; i += 2) {
        char16_t unit = static_cast<char16_t>(pbItem[i] | (pbItem[i + 1] << 8));
        if (unit == 0)
            break;
        result.widePath.push_back(unit);
    }
}

ScanResult JudgeTarget(const ScanTarget& target, const TrustedFolderSource& source)
{
    ScanResult result;
    if (target.bWalkError)
        return result;
    result.verdict = InspectLinkFile(target.path.c_str(), source, &result.finding);
    if (result.verdict == LinkVerdict::Blocked && result.finding.bType == 0)
        ReadHeldPath(target.path, result);
    return result;
}

std::vector<ScanResult> JudgeAll(const std::vector<ScanTarget>& targets,
                                 const TrustedFolderSource& source, unsigned nJobs)
{
    std::vector<ScanResult> results(targets.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < targets.size(); i = next++)
            results[i] = JudgeTarget(targets[i], source);
    };
    if (nJobs <= 1 || targets.size() <= 1) {
        work();
        return results;
    }
    std::vector<std::thread> threads;
    unsigned nThreads = nJobs < targets.size() ? nJobs : static_cast<unsigned>(targets.size());
    for (unsigned i = 0; i < nThreads; ++i)
        threads.emplace_back(work);
    for (std::thread& thread : threads)
        thread.join();
    return results;
}
