// Judging the collected files, one at a time or several at once.
#pragma once

#include <string>
#include <vector>

#include "inspection/link_inspection.h"
#include "tools/lnkscan/walker.h"

struct ScanResult {
    LinkVerdict verdict = LinkVerdict::Unreadable;
    LinkFinding finding;
    // For a blocked type-0 item: the path it holds, cut at its first NUL or at its room.
    enum class Held { None, NoPath, Narrow, Wide } held = Held::None;
    std::string narrowPath;
    std::u16string widePath;
};

// The held path of a type-0 item from its bytes, in the form byte 12 chooses.
void ExtractHeldPath(const uint8_t* pbItem, uint32_t cbAvail, ScanResult& result);

ScanResult JudgeTarget(const ScanTarget& target, const TrustedFolderSource& source);

// Results in the order of targets, whatever nJobs.
std::vector<ScanResult> JudgeAll(const std::vector<ScanTarget>& targets,
                                 const TrustedFolderSource& source, unsigned nJobs);
