/*
 * Matches relative paths against glob patterns one name at a time. Patterns and paths go through
 * the same splitter, so both become lists of names before any comparison. One matcher then walks
 * the two lists and handles "**", handing each other pair of names to a second matcher that works
 * on characters and sets.
 */
#include "tools/lnkscan/exclude.h"

namespace {

#ifdef _WIN32
constexpr bool kFoldCase = true;
bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }
#else
constexpr bool kFoldCase = false;
bool IsSeparator(char ch) { return ch == '/'; }
#endif

char Fold(char ch) { return kFoldCase && ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch + ('a' - 'A')) : ch; }

// Empty and "." names are dropped, so "./a//b/" and "a/b" give the same list; ".." is kept as a
// name. A '/' inside brackets splits too, so a set cannot span it.
std::vector<std::string> SplitNames(const std::string& path) {
    std::vector<std::string> names;
    std::string name;
    for (char ch : path) {
        if (!IsSeparator(ch)) {
            name.push_back(ch);
            continue;
        }
        if (!name.empty() && name != ".")
            names.push_back(name);
        name.clear();
    }
    if (!name.empty() && name != ".")
        names.push_back(name);
    return names;
}

// A set at pattern[i] ('[' ... ']'): whether ch is in it, and where the pattern goes on.
// A '[' without its ']' is an ordinary character.
bool MatchSet(const std::string& pattern, size_t& i, char ch, bool& bMatched) {
    size_t j = i + 1;
    const bool bNegated = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
    if (bNegated)
        ++j;
    bool bIn = false;
    // A ']' in first place is a member, not the end: "[]a]" accepts ']' or 'a'.
    const size_t iFirst = j;
    for (; j < pattern.size() && (pattern[j] != ']' || j == iFirst); ++j) {
        char lo = Fold(pattern[j]), hi = lo;
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
            hi = Fold(pattern[j + 2]);
            j += 2;
        }
        const char c = Fold(ch);
        if (lo <= c && c <= hi)
            bIn = true;
    }
    // Without a closing ']', i and bMatched stay untouched and the caller compares '[' literally.
    if (j >= pattern.size())
        return false;
    i = j + 1;
    bMatched = bIn != bNegated;
    return true;
}

// One name against one name's pattern: '*', '?' and sets, backtracking on the last '*'.
bool MatchName(const std::string& pattern, const std::string& name) {
    size_t p = 0, n = 0, pStar = std::string::npos, nStar = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            pStar = p++;
            nStar = n;
            continue;
        }
        if (p < pattern.size()) {
            size_t pNext = p;
            bool bMatched = false;
            if (pattern[p] == '[' && MatchSet(pattern, pNext, name[n], bMatched)) {
                if (bMatched) {
                    p = pNext;
                    ++n;
                    continue;
                }
            } else if (pattern[p] == '?' || Fold(pattern[p]) == Fold(name[n])) {
                ++p;
                ++n;
                continue;
            }
        }
        if (pStar == std::string::npos)
            return false;
        // Let the last '*' take one more character and retry what follows it: for "*ab" on "aab",
        // 'b' fails at index 1, so nStar becomes 1 and "ab" fits the rest.
        p = pStar + 1;
        n = ++nStar;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool MatchNames(const std::vector<std::string>& pattern, size_t p, const std::vector<std::string>& names, size_t n) {
    for (; p < pattern.size(); ++p, ++n) {
        if (pattern[p] == "**") {
            for (size_t k = n; k <= names.size(); ++k) {
                if (MatchNames(pattern, p + 1, names, k))
                    return true;
            }
            return false;
        }
        if (n >= names.size() || !MatchName(pattern[p], names[n]))
            return false;
    }
    return n == names.size();
}

}  // namespace

void PathExcludes::Add(const std::string& pattern) { m_patterns.push_back(SplitNames(pattern)); }

bool PathExcludes::Matches(const std::string& relative) const {
    if (m_patterns.empty())
        return false;
    const std::vector<std::string> names = SplitNames(relative);
    for (const std::vector<std::string>& pattern : m_patterns) {
        // An empty pattern, as from "" or "./", would otherwise match the empty path of the folder
        // itself.
        if (!pattern.empty() && MatchNames(pattern, 0, names, 0))
            return true;
    }
    return false;
}

void JoinRelative(std::string& out, const std::string& folder, std::string_view name) {
    // Overwrites out first, so name must not view into out's buffer.
    out.assign(folder);
    if (!out.empty())
        out.push_back('/');
    out.append(name.data(), name.size());
}
