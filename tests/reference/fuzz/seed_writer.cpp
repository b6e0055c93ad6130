// Writes the seed corpus of the differential fuzz target: every fixture, then generated and
// mutated shortcuts and path items, each as one file. Deterministic.
#include <cstdio>
#include <string>

#include "tests/reference/differential.h"

namespace {

bool WriteFile(const std::string& path, const differential::Bytes& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty input still succeeds, leaving an empty file, since zero bytes written equals its
    // size.
    bool bOk = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close is evaluated first so the file is closed even after a short write; buffered bytes
    // may also fail only here.
    return std::fclose(f) == 0 && bOk;
}

}  // namespace

int main(int argc, char** argv) {
    // DIR must already exist, because fopen creates no directories.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int n = 0;
    auto write = [&](const differential::Bytes& bytes) {
        if (WriteFile(dir + "/seed-" + std::to_string(n++), bytes))
            return true;
        std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
        return false;
    };
    for (const differential::Fixture& fixture : differential::Fixtures())
        if (!write(fixture.data))
            return 1;
    // Both loops draw from this one generator, so changing the first loop's draws also changes the
    // path items written after it.
    differential::Rng rng(0xC0FFEE);
    const reference::Folders folders = differential::FixedFolders();
    for (int i = 0; i < 200; ++i) {
        differential::Bytes data = differential::RandomShortcut(rng, folders);
        // Odd i is mutated: seed 0 stays as generated, seed 1 is bent, 100 of each.
        if (!write(i % 2 ? differential::Mutate(rng, data) : data))
            return 1;
    }
    for (int i = 0; i < 50; ++i)
        if (!write(differential::RandomPathItem(rng, folders)))
            return 1;
    std::printf("%d seeds written to %s\n", n, dir.c_str());
    return 0;
}
