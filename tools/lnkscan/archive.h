// Looking inside archives and disk images (libarchive; not in the Windows build): which files
// are containers, their entries with nesting, and the bounds that keep a hostile archive from
// costing more than a fixed amount of time, memory and disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/link_file.h"
#include "platform/unique_fd.h"
#include "tools/lnkscan/container_options.h"
#include "tools/lnkscan/container_probe.h"

// The names leading from the outer file to an entry: "dir/inner.iso", "x.lnk".
using EntryNames = std::vector<std::string>;

// What a container holds, in the order of its entries; nested containers in place.
class ContainerVisitor {
public:
    // A shortcut entry (a regular entry whose name ends in .lnk, any case): its first bytes,
    // up to kLinkReadSize or the entry's end, in pData->ab[0 .. pData->cbRead).
    virtual void OnLink(const EntryNames& names, LinkData& data) = 0;
    // Something that could not be looked at, with the reason: an entry (names end with it)
    // or a whole container from some point on (names lead to the container; empty for the
    // outer file). What was reported before stands.
    virtual void OnUnreadable(const EntryNames& names, const std::string& reason) = 0;

protected:
    ~ContainerVisitor() = default;
};

enum class ContainerKind { NotContainer, Container };

// Reads the file open on fd (a regular file, read from its start) as a container if its first
// bytes say it could be one and a reader recognises it. NotContainer: nothing was reported,
// and the caller may judge the file as it would any other. Container: every entry was
// reported to the visitor, every error and limit hit too, and whatever could not be examined
// (a disk image of a kind not read, a part of a split archive, a file whose signature no
// reader took). The limits hold for the file and everything nested in it together. name: the
// file's path (a compressed stream's content is named after it), empty for standard input.
ContainerKind ReadContainer(int fd, const ArchiveLimits& limits, ContainerVisitor& visitor, const std::string& name);
// Containers are read in a process of each scanning thread's own, kept from one container to
// the next; this ends the calling thread's (the next container starts one again).
void StopContainerReader();

// First in lnkscan's main: runs the reader when the arguments are those a reader is started
// with (and then never returns), and otherwise has readers started by running this program
// again rather than by forking it.
void RunContainerReaderIfAsked(int argc, char** argv);

// Containers handed to the calling thread's reader ahead of their turn, so that it reads one
// while the thread opens, judges and says the files around it: each is read in the order it
// was queued, and its reports are taken in that order. MayQueueContainer: whether one more
// may wait now (a bound on the thread's and on the descriptors all threads hold so).
bool MayQueueContainer();
// file: the container, open; probe: what its first bytes say (not None).
void QueueContainer(UniqueFd file, const ContainerProbe& probe, const ArchiveLimits& limits, const std::string& name);
// The reports of the oldest container queued, handed to visitor as they come; its descriptor
// back in file. As ReadContainer's result.
ContainerKind TakeQueuedContainer(ContainerVisitor& visitor, UniqueFd& file);
// Every container queued on this thread, given up unread (a reader holding them is ended).
void DropQueuedContainers();

// The probe of a file from its first bytes, and where they say nothing and the file is longer,
// from its last: a ZIP behind a prefix that is no program (a picture, a script), or the last
// part of a split ZIP, is told by an end record in its tail. name: the file's path, empty for
// standard input.
ContainerProbe ProbeContainerFile(int fd, const uint8_t* pbHead, size_t cbHead, uint64_t cbFile,
                                  const std::string& name);
// The same for a caller that has read the file's first bytes already and probed them.
ContainerKind ReadContainer(int fd, const ContainerProbe& probe, const ArchiveLimits& limits, ContainerVisitor& visitor,
                            const std::string& name);
