// A Windows test program that fails only by crashing: with DROVIK_PLANT_CRASH=1 in its
// environment it writes through a null pointer after a thread has run, which under Wine
// often ends with exit status 0 and Wine's crash report on standard error as the one sign.
// Never a test of the suite by itself: crash_report_test.sh runs it to show that the harness
// reports such a run as failed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

void WriteThroughNullWhenAsked() {
    const char* pszPlant = std::getenv("DROVIK_PLANT_CRASH");
    if (pszPlant == nullptr || std::strcmp(pszPlant, "1") != 0)
        return;
    volatile int* pNowhere = nullptr;
    *pNowhere = 1;
}

}  // namespace

TEST(PlantedCrash, AfterAThreadHasRun) {
    int ran = 0;
    std::thread([&ran] { ran = 1; }).join();
    EXPECT_EQ(ran, 1);
    WriteThroughNullWhenAsked();
}
