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

#ifdef _WIN32
// The handler converts the shell's wide path with the thread's code page; so do we.
std::string NarrowOf(const fs::path& path)
{
    const std::wstring& wide = path.native();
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
std::string NarrowOf(const fs::path& path) { return path.native(); }
fs::path PathOf(const std::string& narrow) { return fs::path(narrow); }
#endif

bool HasLinkExtension(const fs::path& path)
{
    std::string name = NarrowOf(path.filename());
    if (name.size() < 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return ext == ".lnk";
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
            m_result.targets.push_back({NarrowOf(folder), true});
            return;
        }
        m_root = canonical;
        m_visited.clear();
        m_visited.insert(canonical);
        Walk(folder);
    }

private:
    void Walk(const fs::path& folder)
    {
        std::error_code ec;
        std::vector<fs::path> entries;
        fs::directory_iterator it(folder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        if (ec) {
            m_result.targets.push_back({NarrowOf(folder), true});
            return;
        }
        std::sort(entries.begin(), entries.end(), [](const fs::path& a, const fs::path& b) {
            return NarrowOf(a.filename()) < NarrowOf(b.filename());
        });
        for (const fs::path& entry : entries)
            Visit(entry);
    }

    void Visit(const fs::path& entry)
    {
        std::error_code ec;
        fs::file_status own = fs::symlink_status(entry, ec);
        if (ec)
            return;
        if (!fs::is_symlink(own)) {
            if (fs::is_directory(own))
                Walk(entry);
            else if (HasLinkExtension(entry))
                AddFile(entry, own);
            return;
        }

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
            AddFile(entry, fs::status(entry, ec));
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
    void AddFile(const fs::path& entry, const fs::file_status& status)
    {
        if (fs::is_regular_file(status))
            m_result.targets.push_back({NarrowOf(entry)});
        else
            Note(entry, "not a regular file");
    }

    void Note(const fs::path& entry, const char* pszWhy)
    {
        m_result.notes.push_back(NarrowOf(entry) + ": skipped: " + pszWhy);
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
            result.targets.push_back({path});   // the inspection decides, missing files included
    }
    return result;
}
