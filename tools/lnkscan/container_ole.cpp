// OLE compound files (.doc, .xls, .msg, .msi and any other): their storages and streams, read
// with libgsf as the folders and files 7-Zip shows of them. A stream named like a shortcut is
// judged, one that is a container looked inside. libgsf (with GLib) is loaded by the reader
// process that meets such a file, not by lnkscan at its start.
#include <dlfcn.h>
#include <gsf/gsf.h>

#include <string>

#include "tools/lnkscan/container_readers.h"

namespace {

// Storages deeper than this are not followed (and said so).
constexpr unsigned kMaxStorageDepth = 64;

// clang-format off
#define LNKSCAN_GSF_FUNCTIONS \
    LNKSCAN_GSF(gsf_input_stdio_new) \
    LNKSCAN_GSF(gsf_infile_msole_new) \
    LNKSCAN_GSF(gsf_infile_num_children) \
    LNKSCAN_GSF(gsf_infile_child_by_index) \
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
        void* pLibrary = dlopen(LNKSCAN_LIBGSF, RTLD_NOW | RTLD_LOCAL);
        if (pLibrary == nullptr)
            return nullptr;
        static Gsf gsf;
        bool bAll = true;
#define LNKSCAN_GSF(name)                                                                                              \
    gsf.name = reinterpret_cast<decltype(&::name)>(dlsym(pLibrary, #name));                                            \
    bAll = bAll && gsf.name != nullptr;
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

struct Unref {
    const Gsf& gsf;
    void operator()(void* p) const {
        if (p != nullptr)
            gsf.g_object_unref(p);
    }
};

void ReadStorage(Level& level, const Gsf& gsf, GsfInfile* storage, const std::string& prefix, unsigned nDepth) {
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
            ReadStorage(level, gsf, reinterpret_cast<GsfInfile*>(child.get()), path + "/", nDepth + 1);
            continue;
        }
        EntryInfo info;
        info.name = path;
        info.bSizeKnown = true;
        const gsf_off_t cbSize = gsf.gsf_input_size(child.get());
        info.cbSize = cbSize > 0 ? static_cast<uint64_t>(cbSize) : 0;
        StreamData data(gsf, child.get());
        level.OnEntry(info, data);
    }
}

}  // namespace

ContainerKind ReadCompoundFile(Level& level, int fd, const ContainerProbe& probe) {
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
