// OLE compound files (.doc, .xls, .msg, .msi and any other): their storages and streams, read
// with libgsf as the folders and files 7-Zip shows of them; an Outlook message's attachments
// under the names Outlook saves them as. A stream named like a shortcut is
// judged, one that is a container looked inside. libgsf (with GLib) is loaded by the reader
// process that meets such a file, not by lnkscan at its start.
#include <gsf/gsf.h>

#include <cstring>
#include <string>

#include "tools/lnkscan/container_loader.h"
#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/utf8.h"

namespace {

// Storages deeper than this are not followed (and said so).
constexpr unsigned kMaxStorageDepth = 64;

// clang-format off
#define LNKSCAN_GSF_FUNCTIONS \
    LNKSCAN_GSF(gsf_input_stdio_new) \
    LNKSCAN_GSF(gsf_infile_msole_new) \
    LNKSCAN_GSF(gsf_infile_num_children) \
    LNKSCAN_GSF(gsf_infile_child_by_index) \
    LNKSCAN_GSF(gsf_infile_child_by_name) \
    LNKSCAN_GSF(gsf_infile_get_type) \
    LNKSCAN_GSF(gsf_input_name) \
    LNKSCAN_GSF(gsf_input_size) \
    LNKSCAN_GSF(gsf_input_remaining) \
    LNKSCAN_GSF(gsf_input_read) \
    LNKSCAN_GSF(g_type_check_instance_is_a) \
    LNKSCAN_GSF(g_object_unref)
// clang-format on

struct Gsf {
#define LNKSCAN_GSF(name) decltype(&::name) name = nullptr;
    LNKSCAN_GSF_FUNCTIONS
#undef LNKSCAN_GSF
};

const Gsf* LoadGsf() {
    static const Gsf* const s_pGsf = []() -> const Gsf* {
        void* pLibrary = OpenLibrary(LNKSCAN_LIBGSF);
        if (pLibrary == nullptr)
            return nullptr;
        static Gsf gsf;
        bool bAll = true;
#define LNKSCAN_GSF(name) bAll = FindFunction(pLibrary, #name, gsf.name) && bAll;
        LNKSCAN_GSF_FUNCTIONS
#undef LNKSCAN_GSF
        return bAll ? &gsf : nullptr;
    }();
    return s_pGsf;
}

// A stream of the file, as libgsf reads it through the file's FAT chains.
class StreamData final : public EntryData {
public:
    StreamData(const Gsf& gsf, GsfInput* input) : m_gsf(gsf), m_input(input) {}
    ptrdiff_t Read(uint8_t* pb, size_t cb) override {
        const gsf_off_t cbLeft = m_gsf.gsf_input_remaining(m_input);
        if (cbLeft <= 0)
            return 0;
        if (static_cast<gsf_off_t>(cb) > cbLeft)
            cb = static_cast<size_t>(cbLeft);
        if (m_gsf.gsf_input_read(m_input, cb, pb) == nullptr)
            return kFailed;
        m_cbRead += cb;
        return static_cast<ptrdiff_t>(cb);
    }
    std::string ErrorText() const override { return "read error in the compound file"; }
    uint64_t BytesTaken() const override { return m_cbRead > 0 ? m_cbRead : 1; }
    bool SkipsCheaply() const override { return true; }

private:
    const Gsf& m_gsf;
    GsfInput* m_input;
    uint64_t m_cbRead = 0;
};

// A stream, judged or looked inside under the name given.
void OnStream(ContainerLevel& level, const Gsf& gsf, const std::string& name, GsfInput* input) {
    EntryInfo info;
    info.name = name;
    info.bSizeKnown = true;
    const gsf_off_t cbSize = gsf.gsf_input_size(input);
    info.cbSize = cbSize > 0 ? static_cast<uint64_t>(cbSize) : 0;
    StreamData data(gsf, input);
    level.OnEntry(info, data);
}

struct Unref {
    const Gsf& gsf;
    void operator()(void* p) const {
        if (p != nullptr)
            gsf.g_object_unref(p);
    }
};

void ReadStorage(ContainerLevel& level, const Gsf& gsf, GsfInfile* storage, const std::string& prefix, unsigned nDepth);

// An Outlook message's attachment (a storage "__attach_version1.0_#N"): its data under the file
// name it is saved as, as Outlook shows it, and an attached message read as a message.
constexpr char kAttachmentStorage[] = "__attach_version1.0_#";

// The attachment's file name: its long name, else its short one, in UTF-16 or 8-bit streams.
std::string AttachmentName(const Gsf& gsf, GsfInfile* storage) {
    static const char* const kNames[] = {"__substg1.0_3707001F", "__substg1.0_3704001F", "__substg1.0_3707001E",
                                         "__substg1.0_3704001E"};
    for (const char* pszStream : kNames) {
        std::unique_ptr<GsfInput, Unref> input(gsf.gsf_infile_child_by_name(storage, pszStream), Unref{gsf});
        if (!input)
            continue;
        const gsf_off_t cbSize = gsf.gsf_input_size(input.get());
        if (cbSize <= 0 || cbSize > 4096)
            continue;
        std::string bytes(static_cast<size_t>(cbSize), '\0');
        if (gsf.gsf_input_read(input.get(), bytes.size(), reinterpret_cast<guint8*>(&bytes[0])) == nullptr)
            continue;
        std::string name;
        if (pszStream[19] == 'F') {
            std::u16string units;
            for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
                const char16_t unit =
                    static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
                if (unit == 0)
                    break;
                units += unit;
            }
            ForEachUtf16CodePoint(units.data(), units.size(),
                                  [&](uint32_t cp, bool bLone) { AppendUtf8(name, bLone ? 0xFFFD : cp); });
        } else {
            name = bytes.substr(0, bytes.find('\0'));
        }
        if (!name.empty())
            return name;
    }
    return std::string();
}

void ReadAttachment(ContainerLevel& level, const Gsf& gsf, GsfInfile* storage, const std::string& path,
                    const std::string& prefix, unsigned nDepth) {
    std::string name = AttachmentName(gsf, storage);
    const size_t iSlash = name.find_last_of("/\\");
    if (iSlash != std::string::npos)
        name = name.substr(iSlash + 1);
    const std::string entry = prefix + (name.empty() ? path.substr(prefix.size()) : name);
    std::unique_ptr<GsfInput, Unref> data(gsf.gsf_infile_child_by_name(storage, "__substg1.0_37010102"), Unref{gsf});
    if (data) {
        OnStream(level, gsf, entry, data.get());
        return;
    }
    std::unique_ptr<GsfInput, Unref> message(gsf.gsf_infile_child_by_name(storage, "__substg1.0_3701000D"), Unref{gsf});
    if (message &&
        gsf.g_type_check_instance_is_a(reinterpret_cast<GTypeInstance*>(message.get()), gsf.gsf_infile_get_type())) {
        if (nDepth + 1 >= kMaxStorageDepth) {
            level.ReportEntry(entry, "storages nested deeper than " + std::to_string(kMaxStorageDepth) + ", not read");
            return;
        }
        ReadStorage(level, gsf, reinterpret_cast<GsfInfile*>(message.get()), entry + "/", nDepth + 1);
        return;
    }
    // A link to a file elsewhere, or an OLE object of its own: its streams as any others.
    ReadStorage(level, gsf, storage, path + "/", nDepth + 1);
}

void ReadStorage(ContainerLevel& level, const Gsf& gsf, GsfInfile* storage, const std::string& prefix,
                 unsigned nDepth) {
    const int nChildren = gsf.gsf_infile_num_children(storage);
    for (int i = 0; i < nChildren && !level.Stopped(); ++i) {
        std::unique_ptr<GsfInput, Unref> child(gsf.gsf_infile_child_by_index(storage, i), Unref{gsf});
        if (!level.CountEntry())
            return;
        const char* pszName = child ? gsf.gsf_input_name(child.get()) : nullptr;
        const std::string path = prefix + (pszName != nullptr ? pszName : "");
        if (!child) {
            level.ReportEntry(path, "compound file entry could not be read");
            continue;
        }
        GTypeInstance* pInstance = reinterpret_cast<GTypeInstance*>(child.get());
        if (gsf.g_type_check_instance_is_a(pInstance, gsf.gsf_infile_get_type()) &&
            gsf.gsf_infile_num_children(reinterpret_cast<GsfInfile*>(child.get())) >= 0) {
            if (nDepth + 1 >= kMaxStorageDepth) {
                level.ReportEntry(path,
                                  "storages nested deeper than " + std::to_string(kMaxStorageDepth) + ", not read");
                continue;
            }
            if (pszName != nullptr && strncmp(pszName, kAttachmentStorage, sizeof kAttachmentStorage - 1) == 0)
                ReadAttachment(level, gsf, reinterpret_cast<GsfInfile*>(child.get()), path, prefix, nDepth);
            else
                ReadStorage(level, gsf, reinterpret_cast<GsfInfile*>(child.get()), path + "/", nDepth + 1);
            continue;
        }
        OnStream(level, gsf, path, child.get());
    }
}

}  // namespace

ContainerKind ReadCompoundFile(ContainerLevel& level, int fd, const ContainerProbe& probe) {
    level.BeginPass(Pass::Only);
    const Gsf* pGsf = LoadGsf();
    if (pGsf == nullptr) {
        level.ReportContainer(std::string("container of a kind not read (") + probe.pszKind + ")");
        return ContainerKind::Container;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::unique_ptr<GsfInput, Unref> input(pGsf->gsf_input_stdio_new(path.c_str(), nullptr), Unref{*pGsf});
    std::unique_ptr<GsfInfile, Unref> root(input ? pGsf->gsf_infile_msole_new(input.get(), nullptr) : nullptr,
                                           Unref{*pGsf});
    if (!root) {
        // Its signature alone, and no directory libgsf (or 7-Zip) can read: no container, and
        // judged as any other file.
        return ContainerKind::NotContainer;
    }
    const uint64_t nBefore = level.Reports();
    ReadStorage(level, *pGsf, root.get(), "", 0);
    level.EndPass();
    // A document with no shortcut and no container among its streams is judged as any other
    // file would be.
    return level.Reports() == nBefore ? ContainerKind::NotContainer : ContainerKind::Container;
}
