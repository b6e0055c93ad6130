// The command line's say on containers (archives and disk images): whether lnkscan looks
// inside them, and the bounds of that look. Parsed in every build; only the Linux build,
// which has libarchive, acts on them.
#pragma once

#include <cstdint>
#include <string>

struct ArchiveLimits {
    unsigned nMaxDepth = 3;                   // containers inside containers, the outer one is 1
    uint64_t cbMaxBytes = uint64_t(4) << 30;  // decompressed per outer file, nested ones included
    uint64_t nMaxEntries = 1000000;           // per outer file, nested ones included
    uint64_t nMaxRatio = 1000;                // decompressed : compressed, of any entry read
    // Address space a container's reader may add to what its process starts with (the
    // reader runs in a child process with this resource limit).
    uint64_t cbMaxMemory = uint64_t(256) << 20;
    // Seconds a reader may go without reporting anything or using CPU time before it is
    // ended (its CPU time is bounded apart from this).
    unsigned nMaxIdleSeconds = 60;
};

struct ContainerOptions {
    bool bLookInside = true;
    bool bAlertEncrypted = false;  // an encrypted .lnk entry counts as blocked
    // --all-files: a folder's other files are judged as a file named as PATH is (a gateway's
    // folder of decoded parts, whose names are not the names they were sent under).
    bool bAllFiles = false;
    ArchiveLimits limits;
};

// The range each limit may be set to on the command line. A count or size may end in K,
// M, G or T (binary multiples); none may exceed kMaxLimitValue.
constexpr uint64_t kMaxLimitValue = uint64_t(1) << 62;
constexpr unsigned kMaxDepthLimit = 16;
constexpr uint64_t kMinMemoryLimit = uint64_t(16) << 20;
constexpr unsigned kMaxIdleLimit = 86400;

// The readers and filters enabled, for --help: "zip, 7-Zip, ...". Defined where they are
// (container_libarchive.cpp), in the build that looks inside containers.
std::string ContainerFormatsText();

// The --help section on containers, for this build: what comes before its options (their
// lines are made from the option table) and after them.
std::string ContainerHelpIntro();
const char* ContainerHelpOutro();
