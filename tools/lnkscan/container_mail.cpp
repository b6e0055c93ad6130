// Mail as a container: a message (RFC 5322, MIME) or an mbox file of them, read with GMime.
// Every part that holds data is an entry under its file name, decoded from its transfer
// encoding, so that an attached shortcut is judged and an attached archive looked inside as
// any archive's entry would be. Outlook's .msg files are compound files (container_ole.cpp).
#include <gmime/gmime.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "tools/lnkscan/container_loader.h"
#include "tools/lnkscan/container_readers.h"

namespace {

// Multiparts inside multiparts beyond this are not followed (a message of nothing but
// nesting), whatever the depth limit of containers says.
constexpr unsigned kMaxPartNesting = 64;

// GMime (with GLib) is loaded by the reader process that meets a mail, not by lnkscan at its
// start: a shortcut judged alone needs none of it.
// clang-format off
#define LNKSCAN_GMIME_FUNCTIONS \
    LNKSCAN_GMIME(g_mime_init) \
    LNKSCAN_GMIME(g_mime_stream_fs_new) \
    LNKSCAN_GMIME(g_mime_stream_seek) \
    LNKSCAN_GMIME(g_mime_stream_reset) \
    LNKSCAN_GMIME(g_mime_stream_read) \
    LNKSCAN_GMIME(g_mime_stream_eos) \
    LNKSCAN_GMIME(g_mime_stream_tell) \
    LNKSCAN_GMIME(g_mime_stream_filter_new) \
    LNKSCAN_GMIME(g_mime_stream_filter_add) \
    LNKSCAN_GMIME(g_mime_filter_basic_new) \
    LNKSCAN_GMIME(g_mime_parser_new_with_stream) \
    LNKSCAN_GMIME(g_mime_parser_set_format) \
    LNKSCAN_GMIME(g_mime_parser_construct_message) \
    LNKSCAN_GMIME(g_mime_parser_eos) \
    LNKSCAN_GMIME(g_mime_message_get_mime_part) \
    LNKSCAN_GMIME(g_mime_multipart_get_count) \
    LNKSCAN_GMIME(g_mime_multipart_get_part) \
    LNKSCAN_GMIME(g_mime_message_part_get_message) \
    LNKSCAN_GMIME(g_mime_object_get_content_type) \
    LNKSCAN_GMIME(g_mime_object_get_header) \
    LNKSCAN_GMIME(g_mime_object_get_content_disposition_parameter) \
    LNKSCAN_GMIME(g_mime_object_get_content_type_parameter) \
    LNKSCAN_GMIME(g_mime_content_type_is_type) \
    LNKSCAN_GMIME(g_mime_content_encoding_from_string) \
    LNKSCAN_GMIME(g_mime_part_get_content_encoding) \
    LNKSCAN_GMIME(g_mime_part_get_content) \
    LNKSCAN_GMIME(g_mime_part_get_filename) \
    LNKSCAN_GMIME(g_mime_data_wrapper_get_stream) \
    LNKSCAN_GMIME(g_mime_multipart_get_type) \
    LNKSCAN_GMIME(g_mime_multipart_encrypted_get_type) \
    LNKSCAN_GMIME(g_mime_message_part_get_type) \
    LNKSCAN_GMIME(g_mime_message_partial_get_type) \
    LNKSCAN_GMIME(g_mime_part_get_type) \
    LNKSCAN_GMIME(g_type_check_instance_is_a) \
    LNKSCAN_GMIME(g_object_unref)
// clang-format on

struct GMime {
#define LNKSCAN_GMIME(name) decltype(&::name) name = nullptr;
    LNKSCAN_GMIME_FUNCTIONS
#undef LNKSCAN_GMIME
};

const GMime* LoadGMime() {
    static const GMime* const s_pGMime = []() -> const GMime* {
        void* pLibrary = OpenLibrary(LNKSCAN_LIBGMIME);
        if (pLibrary == nullptr)
            return nullptr;
        static GMime gmime;
        bool bAll = true;
#define LNKSCAN_GMIME(name) bAll = FindFunction(pLibrary, #name, gmime.name) && bAll;
        LNKSCAN_GMIME_FUNCTIONS
#undef LNKSCAN_GMIME
        if (!bAll)
            return nullptr;
        gmime.g_mime_init();
        return &gmime;
    }();
    return s_pGMime;
}

const GMime* g_pMime = nullptr;  // set by ReadMail before anything below runs

// GMime's type tests and casts, through the loaded library.
template <typename T>
T* As(void* p) {
    return static_cast<T*>(p);
}
bool IsA(const void* p, GType (*pfnType)()) {
    return p != nullptr &&
           g_pMime->g_type_check_instance_is_a(static_cast<GTypeInstance*>(const_cast<void*>(p)), pfnType());
}
bool IsMultipart(GMimeObject* p) { return IsA(p, g_pMime->g_mime_multipart_get_type); }
bool IsMultipartEncrypted(GMimeObject* p) { return IsA(p, g_pMime->g_mime_multipart_encrypted_get_type); }
bool IsMessagePart(GMimeObject* p) { return IsA(p, g_pMime->g_mime_message_part_get_type); }
bool IsMessagePartial(GMimeObject* p) { return IsA(p, g_pMime->g_mime_message_partial_get_type); }
bool IsPart(GMimeObject* p) { return IsA(p, g_pMime->g_mime_part_get_type); }

struct Unref {
    void operator()(gpointer p) const {
        if (p != nullptr)
            g_pMime->g_object_unref(p);
    }
};
template <typename T>
using GOwned = std::unique_ptr<T, Unref>;

// A part's decoded bytes, read as the filter gives them.
class PartData final : public EntryData {
public:
    PartData(GMimeStream* pDecoded, GMimeStream* pRaw) : m_pDecoded(pDecoded), m_pRaw(pRaw) {}
    ptrdiff_t Read(uint8_t* pb, size_t cb) override {
        const ssize_t n = g_pMime->g_mime_stream_read(m_pDecoded, reinterpret_cast<char*>(pb), cb);
        if (n < 0)
            return g_pMime->g_mime_stream_eos(m_pDecoded) ? 0 : kFailed;  // a part's end reads as -1
        return n;
    }
    std::string ErrorText() const override { return "mail part could not be read"; }
    uint64_t BytesTaken() const override {
        const gint64 n = g_pMime->g_mime_stream_tell(m_pRaw);
        return n > 0 ? static_cast<uint64_t>(n) : 1;
    }
    bool SkipsCheaply() const override { return false; }

private:
    GMimeStream* m_pDecoded;
    GMimeStream* m_pRaw;
};

// Why a base64 part is not decoded, or nullptr. Other characters than its alphabet's: decoders
// differ in what they make of them (GMime passes over them). A last group of fewer than four:
// the part was cut short, as GMime cuts one whose lines end otherwise than its message's
// (bare LF lines in a CR LF message lose the character before the boundary), so that what a
// mail program would extract is not what would be judged.
const char* Base64Fault(GMimeStream* pRaw) {
    char ab[16 * 1024];
    uint64_t cChars = 0;
    for (;;) {
        const ssize_t n = g_pMime->g_mime_stream_read(pRaw, ab, sizeof ab);
        if (n <= 0) {
            if (g_pMime->g_mime_stream_eos(pRaw) == FALSE)
                return "mail part could not be read";
            return cChars % 4 == 0 ? nullptr : "base64 mail part cut short (its last group incomplete), not decoded";
        }
        for (ssize_t i = 0; i < n; ++i) {
            const unsigned char c = static_cast<unsigned char>(ab[i]);
            if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
                continue;
            const bool bAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                   c == '+' || c == '/' || c == '=';
            if (!bAlphabet)
                return "base64 mail part with characters outside its alphabet, not decoded";
            ++cChars;
        }
    }
}

class MailWalk {
public:
    explicit MailWalk(ContainerLevel& level) : m_level(level) {}

    // prefix: the names of the messages that lead to this one ("forwarded.eml/").
    void Message(GMimeMessage* pMessage, const std::string& prefix, unsigned nMessageDepth) {
        GMimeObject* pBody = g_pMime->g_mime_message_get_mime_part(pMessage);
        if (pBody != nullptr)
            Object(pBody, prefix, "1", nMessageDepth, 0);
    }

private:
    // number: the part's place in its message ("2.1"), its entry name where it has no file name.
    void Object(GMimeObject* pObject, const std::string& prefix, const std::string& number, unsigned nMessageDepth,
                unsigned nNesting) {
        if (m_level.Stopped())
            return;
        if (IsMultipart(pObject)) {
            if (IsMultipartEncrypted(pObject)) {
                Count();
                m_level.ReportEntry(prefix + number, "encrypted mail part (multipart/encrypted), not examined");
                return;
            }
            if (nNesting + 1 >= kMaxPartNesting) {
                Count();
                m_level.ReportEntry(prefix + number,
                                    "mail parts nested deeper than " + std::to_string(kMaxPartNesting) + ", not read");
                return;
            }
            GMimeMultipart* pMultipart = As<GMimeMultipart>(pObject);
            const int cParts = g_pMime->g_mime_multipart_get_count(pMultipart);
            for (int i = 0; i < cParts && !m_level.Stopped(); ++i) {
                const std::string child =
                    number == "1" && nNesting == 0 ? std::to_string(i + 1) : number + "." + std::to_string(i + 1);
                Object(g_pMime->g_mime_multipart_get_part(pMultipart, i), prefix, child, nMessageDepth, nNesting + 1);
            }
            return;
        }
        if (!Count())
            return;
        const std::string name = prefix + NameOf(pObject, number);
        if (IsMessagePart(pObject)) {
            GMimeMessage* pInner = g_pMime->g_mime_message_part_get_message(As<GMimeMessagePart>(pObject));
            if (pInner == nullptr)
                return;
            if (nMessageDepth + 1 > m_level.limits().nMaxDepth) {
                m_level.ReportEntry(name, "limit reached: containers nested deeper than " +
                                              std::to_string(m_level.limits().nMaxDepth) + " (--max-depth)");
                return;
            }
            Message(pInner, name + "/", nMessageDepth + 1);
            return;
        }
        if (IsMessagePartial(pObject)) {
            m_level.ReportEntry(name, "fragment of a message split over several mails (message/partial), not read");
            return;
        }
        if (!IsPart(pObject))
            return;
        Part(As<GMimePart>(pObject), name);
    }

    void Part(GMimePart* pPart, const std::string& name) {
        GMimeObject* pObject = reinterpret_cast<GMimeObject*>(pPart);
        GMimeContentType* pType = g_pMime->g_mime_object_get_content_type(pObject);
        if (pType != nullptr && (g_pMime->g_mime_content_type_is_type(pType, "application", "pkcs7-mime") ||
                                 g_pMime->g_mime_content_type_is_type(pType, "application", "x-pkcs7-mime"))) {
            m_level.ReportEntry(name, "encrypted or enveloped mail part (S/MIME), not examined");
            return;
        }
        // A transfer encoding that is named but unknown is not taken for none: what a mail
        // program would make of the bytes is not known.
        const char* pszEncoding = g_pMime->g_mime_object_get_header(pObject, "Content-Transfer-Encoding");
        const GMimeContentEncoding encoding = g_pMime->g_mime_part_get_content_encoding(pPart);
        if (pszEncoding != nullptr &&
            g_pMime->g_mime_content_encoding_from_string(pszEncoding) == GMIME_CONTENT_ENCODING_DEFAULT) {
            m_level.ReportEntry(name, std::string("unknown transfer encoding ") + Printable(pszEncoding));
            return;
        }
        GMimeDataWrapper* pContent = g_pMime->g_mime_part_get_content(pPart);
        if (pContent == nullptr)
            return;  // a part without a body holds nothing
        GMimeStream* pRaw = g_pMime->g_mime_data_wrapper_get_stream(pContent);
        if (pRaw == nullptr)
            return;
        if (encoding == GMIME_CONTENT_ENCODING_BASE64) {
            g_pMime->g_mime_stream_reset(pRaw);
            if (const char* pszFault = Base64Fault(pRaw)) {
                m_level.ReportEntry(name, pszFault);
                return;
            }
        }
        g_pMime->g_mime_stream_reset(pRaw);
        GOwned<GMimeStream> filtered(g_pMime->g_mime_stream_filter_new(pRaw));
        if (encoding != GMIME_CONTENT_ENCODING_DEFAULT) {
            GOwned<GMimeFilter> decoder(g_pMime->g_mime_filter_basic_new(encoding, FALSE));
            g_pMime->g_mime_stream_filter_add(As<GMimeStreamFilter>(filtered.get()), decoder.get());
        }
        EntryInfo info;
        info.name = name;
        PartData data(filtered.get(), pRaw);
        m_level.OnEntry(info, data);
    }

    // The part's file name as a mail program shows it (RFC 2231 and encoded words decoded by
    // GMime), else its number. A name that is a path keeps only its last element, as mail
    // programs save it.
    static std::string NameOf(GMimeObject* pObject, const std::string& number) {
        const char* pszName = IsPart(pObject) ? g_pMime->g_mime_part_get_filename(As<GMimePart>(pObject)) : nullptr;
        if (pszName == nullptr && IsMessagePart(pObject)) {
            pszName = g_pMime->g_mime_object_get_content_disposition_parameter(pObject, "filename");
            if (pszName == nullptr)
                pszName = g_pMime->g_mime_object_get_content_type_parameter(pObject, "name");
        }
        std::string name = pszName != nullptr ? pszName : "";
        const size_t iSlash = name.find_last_of("/\\");
        if (iSlash != std::string::npos)
            name = name.substr(iSlash + 1);
        return name.empty() ? number : name;
    }

    static std::string Printable(const char* psz) {
        std::string text;
        for (; *psz != '\0' && text.size() < 64; ++psz)
            text += (*psz >= ' ' && *psz < 127) ? *psz : '?';
        return text;
    }

    bool Count() { return m_level.CountEntry(); }

    ContainerLevel& m_level;
};

}  // namespace

ContainerKind ReadMail(ContainerLevel& level, int fd, const ContainerProbe& probe) {
    g_pMime = LoadGMime();
    if (g_pMime == nullptr) {
        level.BeginPass(Pass::Only);
        level.ReportContainer(std::string("mail not examined: ") + LNKSCAN_LIBGMIME + " could not be loaded");
        level.EndPass();
        return ContainerKind::Container;
    }
    const int fdOwn = dup(fd);
    if (fdOwn < 0) {
        level.ReportContainer("mail could not be read");
        return ContainerKind::Container;
    }
    GOwned<GMimeStream> stream(g_pMime->g_mime_stream_fs_new(fdOwn));
    g_pMime->g_mime_stream_seek(stream.get(), 0, GMIME_STREAM_SEEK_SET);
    GOwned<GMimeParser> parser(g_pMime->g_mime_parser_new_with_stream(stream.get()));
    const bool bMbox = strcmp(probe.pszKind, kMboxKind) == 0;
    if (bMbox)
        g_pMime->g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MBOX);
    level.BeginPass(Pass::Only);
    MailWalk walk(level);
    unsigned nMessages = 0;
    while (!level.Stopped()) {
        GOwned<GMimeMessage> message(g_pMime->g_mime_parser_construct_message(parser.get(), nullptr));
        if (!message) {
            if (nMessages == 0) {
                level.EndPass();
                return ContainerKind::NotContainer;  // headers that only looked like mail
            }
            break;
        }
        ++nMessages;
        walk.Message(message.get(), bMbox ? std::to_string(nMessages) + "/" : std::string(), 1);
        if (!bMbox || g_pMime->g_mime_parser_eos(parser.get()))
            break;
    }
    level.EndPass();
    return ContainerKind::Container;
}
