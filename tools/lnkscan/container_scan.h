// A file judged as a container (Linux build, libarchive): one record with a result for each
// shortcut it holds and for each thing in it that could not be looked at.
#pragma once

#include <functional>
#include <string>

#include "tools/lnkscan/container_options.h"
#include "tools/lnkscan/scan.h"

// True when a reader recognised the file's content: record.bContainer is set, record.entries
// holds what the container gave in its order, and record.result is Unreadable (with the
// reason) when the container could not be read to its end. False when the file is no
// container, or cannot be opened, or is not a regular file: the caller judges it as usual.
// pFlush, if given, is offered the record every so many entries (Reporter::TakeEntries).
bool JudgeContainer(const std::string& path, const ArchiveLimits& limits, const TrustedFolderSource& source,
                    ScanRecord& record, const std::function<bool(ScanRecord&)>* pFlush = nullptr);
