// What the tests that run lnkscan share: shortcut bytes, and a scratch folder of files
// that a run in the test's own process is given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <stdlib.h>

#include "shortcuts/lnk_builder.h"
#include "tools/lnkscan/report.h"
#include "tools/lnkscan/tests/scan_run.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// --- shortcut bytes -------------------------------------------------------------------

// As a real shortcut starts: its header size and the shell link's class identifier.
inline LnkBuilder Lnk() { return LnkBuilder().ShellLinkHeader(); }

inline Bytes HarmlessShortcut() { return Lnk().ControlPanel().Item(0x71, 13, 0x01).End().Build(); }
// A record reported as a run reports one: said, then written.
inline void Report(Reporter& reporter, const JudgedFile& record) {
    ReportBuffer said;
    reporter.Say(record, said);
    reporter.Write(said);
}

inline Bytes BlockedShortcut() { return Lnk().ControlPanel().NarrowPath("E:\\x.cpl", 0x41).End().Build(); }

// --- a scratch folder and a run --------------------------------------------------------

class Scratch : public ::testing::Test {
public:
    std::string Path(const std::string& relative) const { return (m_root / relative).string(); }

protected:
    void SetUp() override {
        char szTemplate[] = "/tmp/lnkscan-test.XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_root = szTemplate;
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string Write(const std::string& relative, const Bytes& data) {
        fs::path path = m_root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return path.string();
    }

    int Run(std::vector<std::string> args) {
        ScanRun run = RunScan(std::move(args));
        m_out = std::move(run.out);
        m_err = std::move(run.err);
        return run.status;
    }

    std::vector<std::string> OutLines() const {
        std::vector<std::string> lines;
        std::istringstream in(m_out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    fs::path m_root;
    std::string m_out, m_err;
};
