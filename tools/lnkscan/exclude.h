// --exclude: the glob patterns that leave parts of a walked folder out, matched against
// the path below the folder given on the command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// '*' any run of characters within one name, '?' one character, [abc], [a-z] and [!a-z]
// one character of a set, '**' as a whole name any number of names (none included); '/'
// separates names (on Windows '\' too, and letters match in either case, as the file system
// compares them). A pattern matches the whole path below the given folder ("a/b.lnk"): a
// folder it matches is not entered.
class PathExcludes {
public:
    void Add(const std::string& pattern);
    bool empty() const { return m_patterns.empty(); }
    bool Matches(const std::string& relative) const;

private:
    std::vector<std::vector<std::string>> m_patterns;  // each split into its names
};

// The relative path of a folder's entry, built in out ("" for the folder itself).
void JoinRelative(std::string& out, const std::string& folder, std::string_view name);
