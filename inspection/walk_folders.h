// The trusted folders as one inspection sees them. Internal to the inspection.
#pragma once

#include "inspection/link_inspection.h"

// Each form of the set is asked of the source at most once, when the first path in that form is
// tested, and kept only as long as this object: one inspection's stack frame. A list of thousands
// of judged path items then costs one round of platform queries, not one per item, while a
// change of the folders between two inspections is still seen by the next one.
class WalkFolders {
public:
    explicit WalkFolders(const TrustedFolderSource& source) : m_source(source) {}
    WalkFolders(const WalkFolders&) = delete;
    WalkFolders& operator=(const WalkFolders&) = delete;

    const NarrowFolderSet& Narrow() {
        if (!m_bNarrow) {
            m_narrow = NarrowFolderSet{};
            m_source.GetNarrow(m_narrow);
            m_bNarrow = true;
        }
        return m_narrow;
    }

    const WideFolderSet& Wide() {
        if (!m_bWide) {
            m_wide = WideFolderSet{};
            m_source.GetWide(m_wide);
            m_bWide = true;
        }
        return m_wide;
    }

private:
    const TrustedFolderSource& m_source;
    bool m_bNarrow = false;
    bool m_bWide = false;
    // Left unset until asked for: a walk that judges no path pays nothing for them.
    NarrowFolderSet m_narrow;
    WideFolderSet m_wide;
};

// IsTrustedPath with the walk's folders.
bool IsTrustedPath(const uint8_t* pbItem, uint32_t cbAvail, WalkFolders& folders);
