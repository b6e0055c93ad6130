#include "tools/lnkscan/walker.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

using Native = fs::path::string_type;

#ifdef _WIN32
// The handler converts the shell's wide path with the thread's code page; so do we.
std::string NarrowOf(const Native& wide)
{
    if (wide.empty())
        return {};
    int cb = WideCharToMultiByte(CP_THREAD_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (cb <= 0)
        return {};
    std::string out(static_cast<size_t>(cb), '\0');
    WideCharToMultiByte(CP_THREAD_ACP, 0, wide.c_str(), -1, &out[0], cb, nullptr, nullptr);
    out.resize(static_cast<size_t>(cb - 1));
    return out;
}

fs::path PathOf(const std::string& narrow)
{
    int cch = MultiByteToWideChar(CP_THREAD_ACP, 0, narrow.c_str(), -1, nullptr, 0);
    if (cch <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, narrow.c_str(), -1, &wide[0], cch);
    wide.resize(static_cast<size_t>(cch - 1));
    return fs::path(wide);
}
#else
const std::string& NarrowOf(const Native& native) { return native; }
fs::path PathOf(const std::string& narrow) { return fs::path(narrow); }
#endif

std::string NarrowOf(const fs::path& path) { return NarrowOf(path.native()); }

bool HasLinkExtension(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == ".lnk";
}

bool HasLinkExtension(const fs::path& path)
{
    return HasLinkExtension(NarrowOf(path.filename()));
}

// Component-wise: "/a/bc" is not inside "/a/b".
bool IsInside(const fs::path& candidate, const fs::path& root)
{
    auto r = root.begin();
    auto c = candidate.begin();
    for (; r != root.end(); ++r, ++c) {
        if (c == candidate.end() || *c != *r)
            return false;
    }
    return true;
}

class Walker {
public:
    Walker(bool bFollow, WalkResult& result) : m_bFollow(bFollow), m_result(result) {}

    void WalkRoot(const fs::path& folder)
    {
        std::error_code ec;
        fs::path canonical = fs::canonical(folder, ec);
        if (ec) {
            m_result.targets.push_back({NarrowOf(folder), true, ec.message()});
            return;
        }
        m_root = canonical;
        m_visited.clear();
        m_visited.insert(canonical);
        Walk(folder);
    }

private:
    // A folder's entry: its name as it is sorted and matched, its path as the system spells
    // it, and its own type (a link is a link) as the folder listing gives it, mostly without a
    // stat. Plain strings: a path object per entry would cost more than judging the file.
    struct Entry {
        std::string name;
        Native path;
        fs::file_type type;
    };

    static fs::file_type OwnType(const fs::directory_entry& entry)
    {
        std::error_code ec;
        if (entry.is_symlink(ec))
            return fs::file_type::symlink;
        if (ec)
            return fs::file_type::none;
        // Not a link: the type tests answer from the listing where it told the type.
        if (entry.is_directory(ec))
            return fs::file_type::directory;
        if (ec)
            return fs::file_type::none;
        return entry.is_regular_file(ec) ? fs::file_type::regular : fs::file_type::unknown;
    }

    void Walk(const fs::path& folder)
    {
        std::error_code ec;
        std::vector<Entry> entries;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const Native& native = it->path().native();
            const size_t iName = native.find_last_of(fs::path::preferred_separator) + 1;
            entries.push_back({NarrowOf(native.substr(iName)), native, OwnType(*it)});
        }
        if (ec) {
            m_result.targets.push_back({NarrowOf(folder), true, ec.message()});
            return;
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (const Entry& entry : entries)
            Visit(entry);
    }

    void Visit(const Entry& e)
    {
        if (e.type == fs::file_type::none)
            return;
        if (e.type != fs::file_type::symlink) {
            if (e.type == fs::file_type::directory)
                Walk(e.path);
            else if (HasLinkExtension(e.name))
                AddFile(e.path, e.type);
            return;
        }

        const fs::path entry(e.path);
        std::error_code ec;
        fs::path target = fs::canonical(entry, ec);
        if (ec) {
            if (HasLinkExtension(entry))
                Note(entry, "symbolic link to nothing");
            return;
        }
        bool bInside = IsInside(target, m_root);
        bool bFolder = fs::is_directory(target, ec);
        if (!bFolder && !HasLinkExtension(entry))
            return;
        if (!m_bFollow && !bInside) {
            Note(entry, "symbolic link out of the folder");
            return;
        }
        if (!bFolder) {
            AddFile(entry.native(), fs::status(entry, ec).type());
            return;
        }
        if (!m_bFollow) {
            Note(entry, "symbolic link to a folder");
            return;
        }
        // Following links into folders: each folder once, so a loop of links ends.
        if (!m_visited.insert(target).second)
            return;
        Walk(entry);
    }

    // Only regular files: opening a pipe or a device found in a folder could block or
    // have effects of its own.
    void AddFile(const Native& entry, fs::file_type type)
    {
        if (type == fs::file_type::regular)
            m_result.targets.push_back({NarrowOf(entry), false, {}});
        else
            Note(entry, "not a regular file");
    }

    void Note(const Native& entry, const char* pszWhy)
    {
        m_result.notes.push_back({NarrowOf(entry), pszWhy});
    }

    bool m_bFollow;
    WalkResult& m_result;
    fs::path m_root;
    std::set<fs::path> m_visited;
};

} // namespace

WalkResult CollectTargets(const std::vector<std::string>& paths, bool bFollowSymlinks)
{
    WalkResult result;
    Walker walker(bFollowSymlinks, result);
    for (const std::string& path : paths) {
        std::error_code ec;
        fs::path fsPath = PathOf(path);
        if (!path.empty() && fs::is_directory(fsPath, ec))
            walker.WalkRoot(fsPath);
        else
            result.targets.push_back({path, false, {}});   // the inspection decides, missing files included
    }
    return result;
}
