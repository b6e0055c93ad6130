// A trusted-folder source with values chosen by the test, in both forms, that counts how
// often it is asked.
#pragma once

#include <array>
#include <atomic>
#include <cstring>
#include <string>

#include "inspection/link_inspection.h"

class FixedFolderSource final : public TrustedFolderSource {
public:
    // Six entries in the set's order; an empty string is an absent entry. The wide form
    // holds the same characters (the values here are ASCII or Latin-1).
    using Values = std::array<std::string, 6>;

    static Values Windows() {
        return {"C:\\WINDOWS\\system32", "C:\\WINDOWS\\system32",   "C:\\Program Files",
                "C:\\PROGRA~1",          "C:\\Program Files (x86)", "C:\\PROGRA~2"};
    }

    explicit FixedFolderSource(Values values = Windows()) : m_values(std::move(values)) {}

    void GetNarrow(NarrowFolderSet& set) const override {
        ++m_cNarrowCalls;
        Fill(set);
    }
    void GetWide(WideFolderSet& set) const override {
        ++m_cWideCalls;
        Fill(set);
    }

    int Calls() const { return m_cNarrowCalls + m_cWideCalls; }
    int NarrowCalls() const { return m_cNarrowCalls; }
    int WideCalls() const { return m_cWideCalls; }

private:
    template <typename Char>
    void Fill(TrustedFolderSetT<Char>& set) const {
        for (int n = 0; n < TrustedFolderSetT<Char>::kCount; ++n) {
            const std::string& value = m_values[n];
            TrustedFolder<Char>& entry = set.entries[n];
            for (size_t ich = 0; ich < value.size(); ++ich)
                entry.sz[ich] = static_cast<Char>(static_cast<unsigned char>(value[ich]));
            entry.sz[value.size()] = 0;
            entry.cchFolder = static_cast<uint32_t>(value.size());
        }
    }

    Values m_values;
    mutable std::atomic<int> m_cNarrowCalls{0};
    mutable std::atomic<int> m_cWideCalls{0};
};
