#include "tools/lnkscan/pipeline.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tools/lnkscan/scan.h"

#ifdef LNKSCAN_ARCHIVES
#include "tools/lnkscan/container_scan.h"
#endif

namespace {

struct Item {
    // Quiet: a file that turned out to be neither a shortcut nor a container.
    enum class Kind : uint8_t { File, Unreadable, Skip, Quiet } kind;
    bool bStdin = false;
    bool bOnlyIfContainer = false;   // found by the walk, not named .lnk
    std::string path;
    std::string why;          // Unreadable, Skip
    ScanRecord record;        // File, once judged
};

void Report(Item& item, Reporter& reporter)
{
    switch (item.kind) {
    case Item::Kind::File: reporter.Add(item.record); break;
    case Item::Kind::Skip: reporter.Skip(item.path, item.why); break;
    case Item::Kind::Unreadable:
        item.record.path = std::move(item.path);
        item.record.result.reason = std::move(item.why);
        reporter.Add(item.record);
        break;
    case Item::Kind::Quiet: break;
    }
}

// A file not named .lnk is looked inside when a reader recognises its content; a file named
// .lnk is always a shortcut, as the shell takes it. pFlush: where a container's entries may
// be said while it is still read (the one-thread scan).
using EntryFlush = std::function<bool(ScanRecord&)>;
void Judge(Item& item, const TrustedFolderSource& source, const ContainerOptions& containers,
           const EntryFlush* pFlush = nullptr)
{
    if (item.kind != Item::Kind::File)
        return;
    item.record.path = std::move(item.path);
#ifdef LNKSCAN_ARCHIVES
    if (containers.bLookInside && !item.bStdin && !HasLinkExtension(item.record.path) &&
        JudgeContainer(item.record.path, containers.limits, source, item.record, pFlush))
        return;
#else
    (void)containers;
    (void)pFlush;
#endif
    if (item.bOnlyIfContainer) {
        item.kind = Item::Kind::Quiet;
        return;
    }
    item.record.result = JudgeFile(item.record.path, source, item.bStdin);
}

// One thread: each file judged and reported as the walk finds it.
class InlineSink final : public WalkSink {
public:
    InlineSink(const TrustedFolderSource& source, const ContainerOptions& containers, Reporter& reporter)
        : m_source(source), m_containers(containers), m_reporter(reporter),
          m_flush([this](ScanRecord& record) { return m_reporter.TakeEntries(record); })
    {
    }
    void OnFile(std::string path, bool bStdin) override { Take(std::move(path), bStdin, false); }
    void OnOtherFile(std::string path) override { Take(std::move(path), false, true); }
    void OnUnreadable(std::string path, std::string reason) override
    {
        Item item{Item::Kind::Unreadable, false, false, std::move(path), std::move(reason), {}};
        Report(item, m_reporter);
    }
    void OnSkip(std::string path, std::string why) override
    {
        Item item{Item::Kind::Skip, false, false, std::move(path), std::move(why), {}};
        Report(item, m_reporter);
    }

private:
    void Take(std::string path, bool bStdin, bool bOnlyIfContainer)
    {
        if (m_reporter.WriteFailed())
            return;
        m_item.kind = Item::Kind::File;
        m_item.bStdin = bStdin;
        m_item.bOnlyIfContainer = bOnlyIfContainer;
        m_item.path = std::move(path);
        m_item.record.bContainer = false;
        m_item.record.entries.clear();
        Judge(m_item, m_source, m_containers, &m_flush);
        Report(m_item, m_reporter);
    }

    const TrustedFolderSource& m_source;
    const ContainerOptions& m_containers;
    Reporter& m_reporter;
    const EntryFlush m_flush;
    Item m_item;
};

constexpr size_t kBatchSize = 32;

// Several threads: the walk (the calling thread) fills batches in order; the workers list
// folders ahead of the walk and judge batches; one printer reports batches in order. At most
// kBatchesPerJob batches per worker are in flight, so memory stays bounded.
class ParallelScan final : public WalkSink {
public:
    ParallelScan(unsigned nJobs, const TrustedFolderSource& source, const ContainerOptions& containers,
                 Reporter& reporter)
        : m_nMaxBatches(size_t(nJobs) * 8), m_source(source), m_containers(containers), m_reporter(reporter)
    {
        m_current.reserve(kBatchSize);
        for (unsigned i = 0; i < nJobs; ++i)
            m_workers.emplace_back([this] { WorkerLoop(); });
        m_printer = std::thread([this] { PrinterLoop(); });
    }

    ListingPool& pool() { return m_pool; }

    void OnFile(std::string path, bool bStdin) override
    {
        Add({Item::Kind::File, bStdin, false, std::move(path), {}, {}});
    }
    void OnOtherFile(std::string path) override { Add({Item::Kind::File, false, true, std::move(path), {}, {}}); }
    void OnUnreadable(std::string path, std::string reason) override
    {
        Add({Item::Kind::Unreadable, false, false, std::move(path), std::move(reason), {}});
    }
    void OnSkip(std::string path, std::string why) override
    {
        Add({Item::Kind::Skip, false, false, std::move(path), std::move(why), {}});
    }
    void OnIdle() override { Flush(); }

    void Finish()
    {
        Flush();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bWalkDone = true;
        }
        m_cvWork.notify_all();
        m_cvPrint.notify_all();
        m_printer.join();
        m_pool.Stop();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cvWork.notify_all();
        for (std::thread& worker : m_workers)
            worker.join();
    }

private:
    struct Batch {
        std::vector<Item> items;
        bool bClaimed = false;
        bool bDone = false;
    };

    void Add(Item&& item)
    {
        m_current.push_back(std::move(item));
        if (m_current.size() == kBatchSize)
            Flush();
    }

    void Flush()
    {
        if (m_current.empty())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cvSpace.wait(lock, [&] { return m_batches.size() < m_nMaxBatches || m_bPrinterGone; });
        if (m_bPrinterGone) {
            m_current.clear();
            return;
        }
        m_batches.push_back(std::make_unique<Batch>());
        m_batches.back()->items = std::move(m_current);
        lock.unlock();
        m_cvWork.notify_one();
        m_current.clear();
        m_current.reserve(kBatchSize);
    }

    Batch* ClaimLocked()
    {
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

    void WorkerLoop()
    {
        for (;;) {
            // Listings first: the walk, and with it every later batch, waits for them.
            if (m_pool.TryListOne())
                continue;
            Batch* pBatch = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                pBatch = ClaimLocked();
                if (pBatch == nullptr) {
                    if (m_bStop)
                        return;
                    // Woken for a batch; listings are looked for again at least every 2 ms.
                    m_cvWork.wait_for(lock, std::chrono::milliseconds(2));
                    continue;
                }
            }
            for (Item& item : pBatch->items)
                Judge(item, m_source, m_containers);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pBatch->bDone = true;
            }
            m_cvPrint.notify_one();
        }
    }

    void PrinterLoop()
    {
        for (;;) {
            std::unique_ptr<Batch> batch;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cvPrint.wait(lock, [&] {
                    return (!m_batches.empty() && m_batches.front()->bDone) || (m_bWalkDone && m_batches.empty());
                });
                if (m_batches.empty())
                    return;
                batch = std::move(m_batches.front());
                m_batches.pop_front();
                if (m_iFirstUnclaimed > 0)
                    --m_iFirstUnclaimed;
            }
            m_cvSpace.notify_one();
            for (Item& item : batch->items)
                Report(item, m_reporter);
            if (m_reporter.WriteFailed()) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_bPrinterGone = true;
                m_cvSpace.notify_all();
                // The batches still in flight are dropped as they finish.
                for (;;) {
                    while (!m_batches.empty() && m_batches.front()->bDone) {
                        m_batches.pop_front();
                        if (m_iFirstUnclaimed > 0)
                            --m_iFirstUnclaimed;
                    }
                    if (m_bWalkDone && m_batches.empty())
                        return;
                    m_mutex.unlock();
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    m_mutex.lock();
                }
            }
        }
    }

    const size_t m_nMaxBatches;
    const TrustedFolderSource& m_source;
    const ContainerOptions& m_containers;
    Reporter& m_reporter;
    ListingPool m_pool;
    std::vector<Item> m_current;   // the walk's batch being filled

    std::mutex m_mutex;
    std::condition_variable m_cvWork, m_cvPrint, m_cvSpace;
    std::deque<std::unique_ptr<Batch>> m_batches;   // in walk order
    size_t m_iFirstUnclaimed = 0;
    bool m_bWalkDone = false;
    bool m_bStop = false;
    bool m_bPrinterGone = false;
    std::vector<std::thread> m_workers;
    std::thread m_printer;
};

} // namespace

void ScanAll(const std::vector<std::string>& paths, bool bFollowSymlinks, unsigned nJobs,
             const TrustedFolderSource& source, const ContainerOptions& containers, Reporter& reporter)
{
    WalkOptions options;
    options.bFollowSymlinks = bFollowSymlinks;
    options.bEveryFile = CanLookInsideContainers() && containers.bLookInside;
    if (nJobs <= 1) {
        InlineSink sink(source, containers, reporter);
        Walk(paths, options, sink);
        return;
    }
    ParallelScan scan(nJobs, source, containers, reporter);
    options.pPool = &scan.pool();
    Walk(paths, options, scan);
    scan.Finish();
}
