#include "tools/lnkscan/scan.h"

#include <atomic>
#include <thread>

#include "platform/link_file.h"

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
    // The held path is taken from the very bytes the verdict came from: one read per file.
    static thread_local LinkData data;
    result.verdict = InspectLinkFile(target.path.c_str(), source, &result.finding, &data);
    if (result.verdict == LinkVerdict::Blocked && result.finding.nItem != 0 && result.finding.bType == 0)
        ExtractHeldPath(data.ab + result.finding.ibItem, result.finding.cbAvail, result);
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
