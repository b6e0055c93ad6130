// The readers of container formats, one file each, over the ContainerLevel of container_core.h. A
// format is added by a file of its own that defines its reader, a line here that declares it,
// and a row in kReaders (container_core.cpp) that says which probes it takes.
#pragma once

#include "tools/lnkscan/container_core.h"

// Reads the container open on fd (from its start) into level: NotContainer when nothing took
// it and nothing was reported. Called only for a probe its row takes.
using ContainerReader = ContainerKind (*)(ContainerLevel& level, int fd, const ContainerProbe& probe);

ContainerKind ReadDiskImage(ContainerLevel& level, int fd, const ContainerProbe& probe);  // container_disk.cpp
ContainerKind ReadUdfImage(ContainerLevel& level, int fd, const ContainerProbe& probe);   // container_udf.cpp
ContainerKind ReadIsoImage(ContainerLevel& level, int fd, const ContainerProbe& probe);   // container_iso.cpp
ContainerKind ReadZip(ContainerLevel& level, int fd, const ContainerProbe& probe);        // container_zip.cpp
// An archive in a compressed stream, or the stream's content alone (container_stream.cpp).
ContainerKind ReadCompressedStream(ContainerLevel& level, int fd, const ContainerProbe& probe);
// OLE compound files (container_ole.cpp).
ContainerKind ReadCompoundFile(ContainerLevel& level, int fd, const ContainerProbe& probe);
// Windows imaging files (container_wim.cpp).
ContainerKind ReadWim(ContainerLevel& level, int fd, const ContainerProbe& probe);
// Formats no reader here reads, said so (container_core.cpp).
ContainerKind ReadNotRead(ContainerLevel& level, int fd, const ContainerProbe& probe);
// Archives behind a program or another prefix (container_sfx.cpp).
ContainerKind ReadBehindProgram(ContainerLevel& level, int fd, const ContainerProbe& probe);
ContainerKind ReadMail(ContainerLevel& level, int fd, const ContainerProbe& probe);  // container_mail.cpp
// Every other format libarchive reads, compressed or not (container_libarchive.cpp).
ContainerKind ReadArchive(ContainerLevel& level, int fd, const ContainerProbe& probe);

// The ZIPs at ibAfter or later, behind a prefix or another container: by the end record unzip
// and Python read, then (bSearch: where the file may hold ZIP records at all) by every other
// end record and local-header run. bZipAhead: the file holds a ZIP's record ahead (the probe
// saw one), and what the byte budget leaves unsearched is said even where the search found
// nothing. False when there is none (container_zip.cpp).
bool ReadAppendedZip(ContainerLevel& level, int fd, uint64_t ibAfter, bool bSearch = true, bool bZipAhead = false);

// The partitions of an image whose first ibCovered bytes another reader has read (a hybrid
// ISO 9660 image's), as one more reading of it (container_disk.cpp).
void ReadPartitions(ContainerLevel& level, int fd, uint64_t ibCovered);

// The UDF tree alone, as one reading of an image that has others (container_udf.cpp).
void ReadUdfTree(ContainerLevel& level, int fd, Pass pass);

// Asked once by each reader process before it reads (container_stream.cpp).
void PrepareReaders();
// libarchive turns names it knows the character set of into the thread's locale: the reader
// takes a UTF-8 one (container_libarchive.cpp).
void UseUtf8Locale();
