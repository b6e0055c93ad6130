// Whether a file could be a container, from its first bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "shortcuts/lnk_builder.h"
#include "tools/lnkscan/container_probe.h"

// Could it be a container? Decided from the first bytes alone: each format's signature at the
// offset it allows, the disk images and split parts no reader examines told apart, and the
// ordinary files beside them (pictures, text, documents, a shortcut) left alone.
TEST(LnkscanProbe, FirstBytesTellContainersFromOrdinaryFiles) {
    auto bytes = [](std::initializer_list<std::pair<size_t, std::string>> parts, size_t cb = 65536) {
        std::string data(cb, '\0');
        for (const auto& [offset, text] : parts)
            data.replace(offset, text.size(), text);
        return data;
    };
    std::string tar = bytes({{0, "x.lnk"}, {100, "0000644"}, {124, "00000000000"}, {156, "0"}}, 1024);
    unsigned sum = 0;
    for (size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(tar[i]);
    char sz[8];
    snprintf(sz, sizeof sz, "%06o", sum);
    tar.replace(148, 7, std::string(sz, 6) + '\0');
    std::string mbr = bytes({{446, std::string("\x80\0\x02\0\x07\0\0\0", 8)}, {510, "\x55\xAA"}}, 4096);
    // RAR 4 main header with its volume flag; RAR 5 main header (type 1, archive flags 1).
    const std::string rar4Volume =
        bytes({{0, std::string("Rar!\x1A\x07\x00", 7)}, {7, std::string("\0\0\x73\x01\0", 5)}}, 64);
    const std::string rar4 = bytes({{0, std::string("Rar!\x1A\x07\x00", 7)}, {7, std::string("\0\0\x73\0\0", 5)}}, 64);
    const std::string rar5Volume =
        bytes({{0, std::string("Rar!\x1A\x07\x01\x00", 8)}, {12, std::string("\x03\x01\x00\x01", 4)}}, 64);
    std::string splitLast = bytes({{0, "compressed bytes of an entry cut in two"}}, 200);
    splitLast += std::string("PK\x05\x06\x01\x00\x01\x00", 8) + std::string(14, '\0');
    std::string jpegZip = bytes({{0, "\xFF\xD8\xFF\xE0"}}, 3000);
    jpegZip += std::string("PK\x05\x06", 4) + std::string(18, '\0');
    std::string udf = bytes({{32769, "BEA01"}, {34817, "NSR02"}, {36865, "TEA01"}});
    std::string iso = bytes({{32768, "\x01"
                                     "CD001"},
                             {34816, "\x02"
                                     "CD001"},
                             {34816 + 88, "%/E"},
                             {36864, "\xFF"
                                     "CD001"}});
    std::string pictureText = bytes({{0, "\x89PNG\r\n\x1A\n"}, {5000, "PKZIP is a name, PK\x03 is not a header"}});
    const struct {
        const char* pszWhat;
        std::string data;
        ContainerSign sign;
        const char* pszKind;
    } cases[] = {
        {"zip", bytes({{0, "PK\x03\x04"}}), ContainerSign::Archive, "ZIP"},
        {"7-Zip", bytes({{0, "7z\xBC\xAF\x27\x1C"}}, 32), ContainerSign::Archive, "7-Zip"},
        {"tar by ustar", bytes({{257, "ustar"}}, 1024), ContainerSign::Archive, "tar"},
        {"old tar by checksum", tar, ContainerSign::Archive, "tar"},
        {"ISO 9660 with Joliet", iso, ContainerSign::Archive, "ISO 9660"},
        {"UDF only", udf, ContainerSign::DiskImage, "UDF"},
        {"VHDX", bytes({{0, "vhdxfile"}}), ContainerSign::DiskImage, "VHDX"},
        {"GPT", bytes({{510, "\x55\xAA"}, {512, "EFI PART"}}), ContainerSign::DiskImage, "GPT"},
        {"MBR", mbr, ContainerSign::DiskImage, "MBR"},
        {"NTFS volume", bytes({{3, "NTFS    "}, {510, "\x55\xAA"}}, 4096), ContainerSign::DiskImage, "NTFS"},
        {"RAR", rar4, ContainerSign::Archive, "RAR"},
        {"RAR volume", rar4Volume, ContainerSign::MultiVolume, "RAR"},
        {"RAR 5 volume", rar5Volume, ContainerSign::MultiVolume, "RAR"},
        {"split ZIP, first part", bytes({{0, "PK\x07\x08PK\x03\x04"}}), ContainerSign::MultiVolume, "ZIP"},
        {"split ZIP, last part", splitLast, ContainerSign::MultiVolume, "ZIP"},
        {"ZIP behind a picture", jpegZip, ContainerSign::Stub, "prefix"},
        {"program", bytes({{0, "MZ"}}, 4096), ContainerSign::Stub, "executable"},
        {"gzip", bytes({{0, "\x1F\x8B\x08"}}, 64), ContainerSign::Archive, "gzip"},
        // A WIM header's part number and count at 40 and 42: part 1 of 1, and part 1 of 2.
        {"WIM", bytes({{0, std::string("MSWIM\0\0\0", 8)}, {40, std::string("\x01\0\x01\0", 4)}}, 208),
         ContainerSign::Archive, "WIM"},
        {"split WIM", bytes({{0, std::string("MSWIM\0\0\0", 8)}, {40, std::string("\x01\0\x02\0", 4)}}, 208),
         ContainerSign::MultiVolume, "WIM"},
        // The old .lzma form has no signature: its header as 7-Zip and xz write it (lc 3, lp 0,
        // pb 2, a dictionary of 1 MiB, its size not known), and a known size too large to be one.
        {"lzma", bytes({{0, std::string("\x5D\0\0\x10\0", 5) + std::string(8, '\xFF')}}, 64), ContainerSign::Archive,
         "lzma"},
        {"lzma-like header, size 2^60",
         bytes({{0, std::string("\x5D\0\0\x10\0", 5) + std::string(7, '\0') + "\x10"}}, 64), ContainerSign::None, ""},
        // Ordinary files.
        {"picture with text", pictureText, ContainerSign::None, ""},
        {"JPEG", bytes({{0, "\xFF\xD8\xFF\xE0\0\x10JFIF"}}), ContainerSign::None, ""},
        {"PDF", bytes({{0, "%PDF-1.7\n"}}), ContainerSign::None, ""},
        {"zeros", std::string(65536, '\0'), ContainerSign::None, ""},
        {"empty", std::string(), ContainerSign::None, ""},
        {"shortcut",
         std::string(reinterpret_cast<const char*>(LnkBuilder().ShellLinkHeader().ControlPanel().End().Build().data()),
                     LnkBuilder().ShellLinkHeader().ControlPanel().End().Build().size()),
         ContainerSign::None, ""},
    };
    for (const auto& c : cases) {
        const ContainerProbe probe =
            ProbeContainer(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size(), c.data.size());
        EXPECT_EQ(probe.sign, c.sign) << c.pszWhat;
        EXPECT_STREQ(probe.pszKind, c.pszKind) << c.pszWhat;
    }
    // Only the whole file shows its end: the same picture, known to go on, is left alone.
    EXPECT_EQ(ProbeContainer(reinterpret_cast<const uint8_t*>(jpegZip.data()), jpegZip.size(), 1u << 30).sign,
              ContainerSign::None);
    EXPECT_TRUE(ProbeContainer(reinterpret_cast<const uint8_t*>(iso.data()), iso.size(), iso.size()).bJoliet);
    // A file named .lzma is looked at more loosely: any properties liblzma decodes (lc + lp at
    // most 4), whatever its sizes; a shortcut's header has lc 4 and lp 3.
    const std::string odd = bytes({{0, std::string("\x5D\x88\x13\0\0", 5) + std::string(7, '\0') + "\x10"}}, 64);
    const std::string link =
        std::string(reinterpret_cast<const char*>(LnkBuilder().ShellLinkHeader().ControlPanel().End().Build().data()),
                    LnkBuilder().ShellLinkHeader().ControlPanel().End().Build().size());
    for (const auto& [data, name, pszKind] :
         {std::tuple(odd, "x.LZMA", "lzma"), std::tuple(odd, "x.lzma.txt", ""), std::tuple(link, "x.lzma", "")}) {
        EXPECT_STREQ(
            ProbeContainer(reinterpret_cast<const uint8_t*>(data.data()), data.size(), data.size(), name).pszKind,
            pszKind)
            << name;
    }
}
