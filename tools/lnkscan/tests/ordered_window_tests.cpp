// The ordered window on its own: whatever order batches are done and their parts handed over
// in, the consumer takes them in the order they were pushed; a full window holds the
// producer, and Abandon lets every waiting side go.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/lnkscan/ordered_window.h"

namespace {

using Window = OrderedWindow<int, std::string>;

// The producer's push of one batch of work.
bool Push(Window& window, int work) { return window.Push(std::move(work)); }

// One step of a script: batch iBatch hands over a part, or is done.
struct Step {
    int iBatch;
    bool bDone;
};
constexpr Step Part(int iBatch) { return {iBatch, false}; }
constexpr Step Done(int iBatch) { return {iBatch, true}; }

// The batches' workers, one thread each, doing the steps given to them in turn. A step is
// given when the script reaches it; the script waits for a batch to be done before it goes
// on, unless an earlier step of that batch is still waiting (a part of a batch not yet
// first, a second part before the first was taken), which only the steps after may release.
class Workers {
public:
    Workers(Window& window, const std::vector<Window::Batch*>& batches) : m_window(window), m_lanes(batches.size()) {
        for (size_t i = 0; i < batches.size(); ++i)
            m_threads.emplace_back([this, i, pBatch = batches[i]] { Work(i, *pBatch); });
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bEnd = true;
        }
        m_cv.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    void Give(const Step& step) {
        std::unique_lock<std::mutex> lock(m_mutex);
        Lane& lane = m_lanes[step.iBatch];
        const bool bWait = step.bDone && lane.cDone == lane.steps.size();
        lane.steps.push_back(step.bDone);
        m_cv.notify_all();
        if (bWait)
            m_cv.wait(lock, [&] { return lane.cDone == lane.steps.size(); });
    }

private:
    struct Lane {
        std::vector<bool> steps;  // done (else a part), in the order given
        size_t cDone = 0;
    };
    void Work(size_t iBatch, Window::Batch& batch) {
        const std::string name = std::to_string(iBatch);
        int cParts = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        Lane& lane = m_lanes[iBatch];
        for (;;) {
            m_cv.wait(lock, [&] { return m_bEnd || lane.cDone < lane.steps.size(); });
            if (lane.cDone == lane.steps.size())
                return;
            const bool bDone = lane.steps[lane.cDone];
            lock.unlock();
            if (bDone) {
                batch.output = name + ".done";
                m_window.Done(batch);
            } else {
                EXPECT_TRUE(m_window.HandOver(batch, name + ".part" + std::to_string(cParts++)));
            }
            lock.lock();
            ++lane.cDone;
            m_cv.notify_all();
        }
    }

    Window& m_window;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<Lane> m_lanes;
    bool m_bEnd = false;
    std::vector<std::thread> m_threads;
};

}  // namespace

TEST(OrderedWindow, TakesInPushOrderWhateverTheOrderOfWork) {
    const struct {
        const char* pszName;
        int cBatches;
        std::vector<Step> steps;
    } cases[] = {
        {"done in order", 3, {Done(0), Done(1), Done(2)}},
        {"done out of order", 3, {Done(2), Done(0), Done(1)}},
        {"done last to first", 4, {Done(3), Done(2), Done(1), Done(0)}},
        {"a part of a batch not yet first waits for the one before", 2, {Part(1), Done(1), Part(0), Done(0)}},
        {"a second hand-over waits for the first to be taken", 1, {Part(0), Part(0), Part(0), Done(0)}},
        {"parts of two batches interleaved", 2, {Part(0), Part(1), Part(1), Done(1), Part(0), Done(0)}},
        {"a batch done with no part between parts of the one before",
         3,
         {Part(0), Done(1), Part(2), Part(0), Done(2), Done(0)}},
    };
    for (const auto& c : cases) {
        Window window(static_cast<size_t>(c.cBatches));
        std::vector<Window::Batch*> batches;
        for (int i = 0; i < c.cBatches; ++i) {
            ASSERT_TRUE(Push(window, i));
            Window::Batch* pBatch = nullptr;
            ASSERT_TRUE(window.Claim(window.Round(), &pBatch));
            ASSERT_NE(pBatch, nullptr);
            EXPECT_EQ(pBatch->work, i) << c.pszName;  // claimed in the order pushed
            batches.push_back(pBatch);
        }
        window.Close();

        // What the consumer must take: each batch's parts in turn, then its own output.
        std::vector<std::string> expected;
        for (int i = 0; i < c.cBatches; ++i) {
            int cParts = 0;
            for (const Step& step : c.steps) {
                if (step.iBatch == i && !step.bDone)
                    expected.push_back(std::to_string(i) + ".part" + std::to_string(cParts++));
            }
            expected.push_back(std::to_string(i) + ".done");
        }

        std::vector<std::string> taken;
        std::thread consumer([&] {
            for (std::string output; window.Take(output);)
                taken.push_back(output);
        });
        {
            Workers workers(window, batches);
            for (const Step& step : c.steps)
                workers.Give(step);
        }
        consumer.join();
        EXPECT_EQ(taken, expected) << c.pszName;
    }
}

// A full window holds the producer until the consumer takes a batch.
TEST(OrderedWindow, FullWindowHoldsThePush) {
    Window window(2);
    ASSERT_TRUE(Push(window, 0));
    ASSERT_TRUE(Push(window, 1));
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> log;
    auto note = [&](const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        log.push_back(event);
        cv.notify_all();
    };
    std::thread producer([&] {
        note("pushing 2");
        EXPECT_TRUE(Push(window, 2));
        note("pushed 2");
        window.Close();
    });
    {
        // The producer under way first, so that a push that did not wait would be seen.
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return !log.empty(); });
    }
    for (int i = 0; i < 3; ++i) {
        Window::Batch* pBatch = nullptr;
        // Batch 2 is claimed once the producer could push it.
        ASSERT_TRUE(window.Claim(window.Round(), &pBatch));
        ASSERT_NE(pBatch, nullptr);
        pBatch->output = std::to_string(pBatch->work);
        note("done " + pBatch->output);  // before Done, which lets the take free a place
        window.Done(*pBatch);
        std::string output;
        ASSERT_TRUE(window.Take(output));
        EXPECT_EQ(output, std::to_string(i));
    }
    std::string output;
    EXPECT_FALSE(window.Take(output));
    producer.join();
    const auto at = [&](const std::string& event) { return std::find(log.begin(), log.end(), event) - log.begin(); };
    EXPECT_LT(at("done 0"), at("pushed 2"));  // no room for a third before the first could be taken
}

// The consumer gone: a push waiting for room returns false, and so does every later push
// and hand-over; Abandon itself returns once the producer has closed and the batch in flight
// is done.
TEST(OrderedWindow, AbandonReleasesABlockedPush) {
    Window window(1);
    ASSERT_TRUE(Push(window, 0));
    Window::Batch* pBatch = nullptr;
    ASSERT_TRUE(window.Claim(window.Round(), &pBatch));
    ASSERT_NE(pBatch, nullptr);
    bool bSecondPushed = true;
    std::thread producer([&] {
        bSecondPushed = Push(window, 1);  // the window is full: waits
        window.Close();
    });
    std::thread worker([&] {
        producer.join();  // let go by Abandon
        EXPECT_FALSE(window.HandOver(*pBatch, "part"));
        window.Done(*pBatch);
    });
    window.Abandon();
    worker.join();
    EXPECT_FALSE(bSecondPushed);
    EXPECT_FALSE(Push(window, 2));
}

// A worker waiting for a batch is woken for another round, and let go by Stop.
TEST(OrderedWindow, WakeAndStopEndAWaitingClaim) {
    Window window(4);
    const uint64_t nRound = window.Round();
    Window::Batch unset;
    Window::Batch* pWoken = &unset;
    bool bWoken = false;
    std::thread worker([&] { bWoken = window.Claim(nRound, &pWoken); });
    window.Wake();
    worker.join();
    EXPECT_TRUE(bWoken);
    EXPECT_EQ(pWoken, nullptr);  // woken, with no batch
    EXPECT_NE(window.Round(), nRound);

    bool bClaimed = true;
    Window::Batch* pBatch = nullptr;
    std::thread stopped([&] { bClaimed = window.Claim(window.Round(), &pBatch); });
    window.Stop();
    stopped.join();
    EXPECT_FALSE(bClaimed);
}
