// Batches of work done on many threads in any order and handed on in the order they were
// made, with a bound on how many are in flight, so that memory stays the same however much
// work there is. Every wait is on a condition variable: nobody polls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Work: what a batch holds to be done. Output: what doing it gave, handed on in order; its
// clear() empties it and keeps its room, for the batch it goes to next. One producer pushes,
// workers claim and finish batches, one consumer takes their output.
template <class Work, class Output>
class OrderedWindow {
public:
    struct Batch {
        Work work;
        Output output;  // the claiming worker's own until Done or HandOver
    private:
        friend class OrderedWindow;
        bool bClaimed = false;
        bool bDone = false;
        bool bPart = false;  // part of the output waits in part, handed over before Done
        Output part;
    };

    explicit OrderedWindow(size_t nMaxBatches) : m_nMaxBatches(nMaxBatches) {}
    OrderedWindow(const OrderedWindow&) = delete;
    OrderedWindow& operator=(const OrderedWindow&) = delete;

    // The producer: waits for room. False when the consumer has gone (the work is dropped).
    // work is swapped with a batch that the consumer has taken (Work cleared by the worker,
    // as its room stays): the producer gets back the room of an earlier batch's work, and
    // batches are made only while the window fills for the first time.
    bool Push(Work& work) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_batches.size() >= m_nMaxBatches && !m_bConsumerGone) {
            m_bProducerWaits = true;
            m_cvSpace.wait(lock, [&] { return m_batches.size() < m_nMaxBatches || m_bConsumerGone; });
            m_bProducerWaits = false;
        }
        if (m_bConsumerGone)
            return false;
        std::unique_ptr<Batch> batch;
        if (m_spare.empty()) {
            batch = std::make_unique<Batch>();
        } else {
            batch = std::move(m_spare.back());
            m_spare.pop_back();
            batch->bClaimed = batch->bDone = batch->bPart = false;
            batch->output.clear();  // what the consumer left in it
        }
        std::swap(batch->work, work);
        m_batches.push_back(std::move(batch));
        // A worker is woken only when one waits: busy ones come back for it themselves.
        const bool bWake = m_cIdle.load() != 0;
        lock.unlock();
        if (bWake)
            m_cvWork.notify_one();
        return true;
    }
    bool Push(Work&& work) {
        Work mine = std::move(work);
        return Push(mine);
    }
    // The producer has pushed its last batch.
    void Close() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bClosed = true;
        }
        m_cvWork.notify_all();
        m_cvTake.notify_all();
    }

    // Wakes workers waiting in Claim for something other than a batch (the round they saw,
    // Round(), has passed): as many as there are things to do, not every idle one.
    void Wake(size_t cThings = SIZE_MAX) {
        unsigned cWake = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_nRound;
            cWake = m_cIdle.load();
        }
        for (size_t n = 0; n < cThings && n < cWake; ++n)
            m_cvWork.notify_one();
    }
    uint64_t Round() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nRound;
    }
    // A worker: the first batch nobody has claimed, in *ppBatch. Waits for one; null when
    // woken by Wake after round nRoundSeen. False once Stop was called and nothing is left
    // to claim.
    bool Claim(uint64_t nRoundSeen, Batch** ppBatch) {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            *ppBatch = ClaimLocked();
            if (*ppBatch != nullptr)
                return true;
            if (m_bStop)
                return false;
            if (m_nRound != nRoundSeen)
                return true;
            ++m_cIdle;
            m_cvWork.wait(lock,
                          [&] { return m_bStop || m_iFirstUnclaimed < m_batches.size() || m_nRound != nRoundSeen; });
            --m_cIdle;
        }
    }
    // Workers waiting in Claim (read without the lock: a hint for whether to start another).
    unsigned Idle() const { return m_cIdle.load(); }
    // The workers leave Claim once nothing is left to claim.
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cvWork.notify_all();
    }
    // A worker's batch is done: its output goes to the consumer in turn. The consumer waits
    // only for the first batch in line, so only that one wakes it.
    void Done(Batch& batch) {
        bool bFirst = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            batch.bDone = true;
            bFirst = m_batches.front().get() == &batch;
        }
        if (bFirst)
            m_cvTake.notify_one();
    }
    // Part of a batch's output handed on before the batch is done, so that a worker holds
    // one part at a time: waits until the batch is first in line and its last part was
    // taken. False when the consumer has gone (the part is dropped).
    bool HandOver(Batch& batch, Output&& part) {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_cPartWaiting;
        m_cvPart.wait(lock, [&] { return m_bConsumerGone || (m_batches.front().get() == &batch && !batch.bPart); });
        --m_cPartWaiting;
        if (m_bConsumerGone)
            return false;
        batch.part = std::move(part);
        batch.bPart = true;
        lock.unlock();
        m_cvTake.notify_one();
        return true;
    }

    // The consumer: the next output in order, a part handed over or a done batch's. Waits
    // for it; false once the producer has closed and every batch was taken. A done batch's
    // output is swapped with output: the room of what the consumer held goes to a later
    // batch (emptied then), so that nothing is allocated per batch once the window has filled.
    bool Take(Output& output) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cvTake.wait(lock, [&] {
            return (!m_batches.empty() && (m_batches.front()->bDone || m_batches.front()->bPart)) ||
                   (m_bClosed && m_batches.empty());
        });
        if (m_batches.empty())
            return false;
        Batch& front = *m_batches.front();
        if (front.bPart) {
            output = std::move(front.part);
            front.part = Output{};
            front.bPart = false;
            lock.unlock();
            m_cvPart.notify_all();  // room for the next part
            return true;
        }
        std::swap(output, front.output);
        m_spare.push_back(std::move(m_batches.front()));
        PopLocked();
        const bool bSpace = m_bProducerWaits;
        const bool bParts = m_cPartWaiting != 0;
        lock.unlock();
        if (bSpace)
            m_cvSpace.notify_one();
        if (bParts)
            m_cvPart.notify_all();  // another batch is first in line now
        return true;
    }
    // The consumer takes nothing more: the producer and the workers are let go, and the
    // batches in flight are dropped as they finish. Returns once the producer has closed
    // and nothing is left.
    void Abandon() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_bConsumerGone = true;
        m_cvSpace.notify_all();
        m_cvPart.notify_all();
        for (;;) {
            while (!m_batches.empty() && m_batches.front()->bDone)
                PopLocked();
            if (m_bClosed && m_batches.empty())
                return;
            m_cvTake.wait(lock, [&] {
                return (!m_batches.empty() && m_batches.front()->bDone) || (m_bClosed && m_batches.empty());
            });
        }
    }

private:
    Batch* ClaimLocked() {
        for (size_t i = m_iFirstUnclaimed; i < m_batches.size(); ++i) {
            if (!m_batches[i]->bClaimed) {
                m_batches[i]->bClaimed = true;
                m_iFirstUnclaimed = i + 1;
                return m_batches[i].get();
            }
        }
        m_iFirstUnclaimed = m_batches.size();
        return nullptr;
    }
    void PopLocked() {
        m_batches.pop_front();
        if (m_iFirstUnclaimed > 0)
            --m_iFirstUnclaimed;
    }

    const size_t m_nMaxBatches;
    std::mutex m_mutex;
    std::condition_variable m_cvWork, m_cvTake, m_cvSpace, m_cvPart;
    std::deque<std::unique_ptr<Batch>> m_batches;  // in the order pushed
    std::vector<std::unique_ptr<Batch>> m_spare;   // taken, their room kept for later ones
    size_t m_iFirstUnclaimed = 0;
    uint64_t m_nRound = 0;
    std::atomic<unsigned> m_cIdle{0};
    bool m_bClosed = false;
    bool m_bStop = false;
    bool m_bConsumerGone = false;
    bool m_bProducerWaits = false;  // in Push, for room
    unsigned m_cPartWaiting = 0;    // workers in HandOver
};
