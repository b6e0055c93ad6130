#include "tools/lnkscan/pipeline.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tools/lnkscan/scan.h"

#ifdef LNKSCAN_ARCHIVES
#include "tools/lnkscan/container_scan.h"
#endif

namespace {

struct Item {
    // Quiet: a file that turned out to be neither a shortcut nor a container.
    enum class Kind : uint8_t { File, Unreadable, Skip, Run, Quiet } kind = Kind::File;
    bool bStdin = false;
    bool bOnlyIfContainer = false;                 // found by the walk, not named .lnk
    std::string why;                               // Skip
    ScanRecord record;                             // File: once judged; Unreadable: with its reason; Run: the folder
    std::shared_ptr<const FolderListing> listing;  // Run: files [iBegin, iEnd) of the folder
    size_t iBegin = 0, iEnd = 0;
};

// A file not named .lnk is looked inside when its content says it is a container; a file
// named .lnk is always a shortcut, as the shell takes it. False: nothing to report (Quiet).
// pFlush: where a container's entries may be said while it is still read (the one-thread scan).
using EntryFlush = std::function<bool(ScanRecord&)>;
bool Judge(const std::string& path, bool bStdin, bool bOnlyIfContainer, const TrustedFolderSource& source,
           const ContainerOptions& containers, ScanRecord& record, const EntryFlush* pFlush = nullptr) {
    record.bContainer = false;
    record.entries.clear();
    record.said = ScanRecord::Said{};
#ifdef LNKSCAN_ARCHIVES
    // --alert-encrypted turns entries into detections before anyone counts or says them.
    const EntryFlush alerting = [&](ScanRecord& entries) {
        AlertEncrypted(entries);
        return (*pFlush)(entries);
    };
    const EntryFlush* pEntryFlush = pFlush != nullptr && containers.bAlertEncrypted ? &alerting : pFlush;
    if (containers.bLookInside && !HasLinkExtension(path)) {
        const Judged judged =
            JudgeWithContainers(path, bStdin, bOnlyIfContainer, containers.limits, source, record, pEntryFlush);
        if (judged == Judged::Container && containers.bAlertEncrypted)
            AlertEncrypted(record);
        return judged != Judged::Quiet;
    }
#else
    (void)pFlush;
    if (bOnlyIfContainer) {
        // This build reads no archive: another file found by the walk is said only when its
        // first bytes show a container, which is then not examined.
        if (!containers.bLookInside)
            return false;
        record.result = JudgeFile(path, source, false);
        MarkNotExamined(record.result);
        return record.result.verdict == LinkVerdict::Unreadable && record.result.reason == kArchivesNotExamined;
    }
#endif
    if (bOnlyIfContainer)
        return false;
    record.result = JudgeFile(path, source, bStdin);
    if (containers.bLookInside)
        MarkNotExamined(record.result);
    return true;
}

// File i of a folder's listing, judged into record (its path, a plain file's result): opened
// in the folder held open since its listing, where it is, otherwise by its path. One thread
// and many judge a listed file alike.
void JudgeListed(const std::string& folder, const FolderListing& listing, size_t i, const TrustedFolderSource& source,
                 const ContainerOptions& containers, ScanRecord& record) {
    JoinPath(record.path, folder, listing.entries[i].name);
    record.bContainer = false;
    record.entries.clear();
    record.result = JudgeFileAt(listing.folder.get(), listing.entries[i].name, record.path, source);
    if (containers.bLookInside)
        MarkNotExamined(record.result);
}

// One thread: each file judged and reported as the walk finds it.
class InlineSink final : public WalkSink {
public:
    InlineSink(const TrustedFolderSource& source, const ContainerOptions& containers, Reporter& reporter)
        : m_source(source), m_containers(containers), m_reporter(reporter),
          m_flush([this](ScanRecord& record) { return m_reporter.TakeEntries(record); }) {}
    void OnFile(const std::string& path, bool bStdin) override { Take(path, bStdin, false); }
    void OnOtherFile(std::string path) override { Take(path, false, true); }
    void OnUnreadable(std::string path, std::string reason) override {
        ScanRecord record;
        record.path = std::move(path);
        record.result.reason = std::move(reason);
        m_reporter.Add(record);
    }
    void OnSkip(std::string path, std::string why) override { m_reporter.Skip(path, why); }
    void OnFiles(const std::string& folder, const std::shared_ptr<const FolderListing>& listing, size_t iBegin,
                 size_t iEnd) override {
        for (size_t i = iBegin; i < iEnd && !m_reporter.Stopped(); ++i) {
            JudgeListed(folder, *listing, i, m_source, m_containers, m_record);
            m_reporter.Add(m_record);
        }
    }

private:
    void Take(const std::string& path, bool bStdin, bool bOnlyIfContainer) {
        if (m_reporter.Stopped())
            return;
        m_record.path = path;
        if (Judge(path, bStdin, bOnlyIfContainer, m_source, m_containers, m_record, &m_flush))
            m_reporter.Add(m_record);
    }

    const TrustedFolderSource& m_source;
    const ContainerOptions& m_containers;
    Reporter& m_reporter;
    const EntryFlush m_flush;
    ScanRecord m_record;
};

constexpr size_t kBatchSize = kWalkRun;
// Batches in flight. The printer takes them in order, so one slow batch (a thread preempted,
// a file system that waits) holds up every later one: the window must be deep enough that the
// other threads keep judging meanwhile. Bounded, so memory stays the same for any corpus.
constexpr size_t kBatchesPerJob = 64;
constexpr size_t kMaxBatches = 4096;

// Several threads: the walk (the calling thread) fills batches in order; the workers list
// folders ahead of the walk, and judge and format batches; one printer counts and writes
// batches in order.
class ParallelScan final : public WalkSink {
public:
    ParallelScan(unsigned nJobs, const TrustedFolderSource& source, const ContainerOptions& containers,
                 Reporter& reporter)
        : m_nJobs(nJobs), m_nMaxBatches(std::min<size_t>(size_t(nJobs) * kBatchesPerJob, kMaxBatches)),
          m_source(source), m_containers(containers), m_reporter(reporter) {
        m_current.reserve(kBatchSize);
        m_pool.SetWake([this] {
            Grow();
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_nListingsQueued.fetch_add(1);
            }
            m_cvWork.notify_all();
        });
    }

    ListingPool& pool() { return m_pool; }

    void OnFile(const std::string& path, bool bStdin) override {
        Item item;
        item.bStdin = bStdin;
        item.record.path = path;
        Add(std::move(item));
    }
    void OnOtherFile(std::string path) override {
        Item item;
        item.bOnlyIfContainer = true;
        item.record.path = std::move(path);
        Add(std::move(item));
    }
    void OnUnreadable(std::string path, std::string reason) override {
        Item item;
        item.kind = Item::Kind::Unreadable;
        item.record.path = std::move(path);
        item.record.result.reason = std::move(reason);
        Add(std::move(item));
    }
    void OnSkip(std::string path, std::string why) override {
        Item item;
        item.kind = Item::Kind::Skip;
        item.why = std::move(why);
        item.record.path = std::move(path);
        Add(std::move(item));
    }
    // A run is a batch's worth: the walk spends nothing per file on it.
    void OnFiles(const std::string& folder, const std::shared_ptr<const FolderListing>& listing, size_t iBegin,
                 size_t iEnd) override {
        Item item;
        item.kind = Item::Kind::Run;
        item.record.path = folder;
        item.listing = listing;
        item.iBegin = iBegin;
        item.iEnd = iEnd;
        m_current.push_back(std::move(item));
        Flush();
    }
    void OnIdle() override { Flush(); }

    void Finish() {
        Flush();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bWalkDone = true;
        }
        m_cvWork.notify_all();
        m_cvPrint.notify_all();
        if (m_printer.joinable())
            m_printer.join();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_cvWork.notify_all();
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(m_spawnMutex);
            m_bSpawnClosed = true;
            workers = std::move(m_workers);
        }
        for (std::thread& worker : workers)
            worker.join();
    }

private:
    struct Batch {
        std::vector<Item> items;
        std::string text;       // the batch's output lines, formatted by the worker
        Reporter::Tally tally;  // and its counts and notes
        bool bClaimed = false;
        bool bDone = false;
        // A large container's entries so far, handed over while it is still being read, once
        // the batch is the first in line: with what the batch said before them.
        bool bChunk = false;
        std::string chunkText;
        Reporter::Tally chunkTally;
    };

    // A container's entries leave the record in groups, as on one thread: a worker whose
    // batch is not yet the printer's waits with one group in hand, so that memory stays the
    // same however many entries a container has.
    bool HandOver(Batch& batch, ScanRecord& record) {
        std::string text;
        Reporter::Tally tally;
        if (!m_reporter.TakeEntryLines(record, text, tally))
            return false;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cvChunk.wait(lock, [&] { return m_bPrinterGone || (m_batches.front().get() == &batch && !batch.bChunk); });
        if (m_bPrinterGone)
            return true;  // nothing more is said
        batch.chunkText = std::move(batch.text);
        batch.chunkText += text;
        batch.text.clear();
        batch.chunkTally = std::move(batch.tally);
        Reporter::Merge(batch.chunkTally, std::move(tally));
        batch.tally = Reporter::Tally{};
        batch.bChunk = true;
        lock.unlock();
        m_cvPrint.notify_one();
        return true;
    }

    // Threads start as work appears, one more whenever none is idle, up to nJobs: a small
    // tree costs no more threads than it can use, an empty one none.
    void Grow() {
        if (m_cIdle.load() != 0)
            return;
        std::lock_guard<std::mutex> lock(m_spawnMutex);
        if (m_bSpawnClosed || m_workers.size() >= m_nJobs)
            return;
        m_workers.emplace_back([this] { WorkerLoop(); });
    }

    void Add(Item&& item) {
        m_current.push_back(std::move(item));
        if (m_current.size() == kBatchSize)
            Flush();
    }

    void Flush() {
        if (m_current.empty())
            return;
        if (!m_printer.joinable())
            m_printer = std::thread([this] { PrinterLoop(); });  // only the walk's thread flushes
        Grow();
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

    void WorkerLoop() {
        for (;;) {
            // Listings first: the walk, and with it every later batch, waits for them. Folders
            // queued after this look wake the worker again.
            const uint64_t nListingsSeen = m_nListingsQueued.load();
            if (m_pool.TryListOne())
                continue;
            Batch* pBatch = nullptr;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                pBatch = ClaimLocked();
                if (pBatch == nullptr) {
                    if (m_bStop)
                        return;
                    ++m_cIdle;
                    m_cvWork.wait(lock, [&] {
                        return m_bStop || m_iFirstUnclaimed < m_batches.size() ||
                               m_nListingsQueued.load() != nListingsSeen;
                    });
                    --m_cIdle;
                    continue;
                }
            }
            // Judged and formatted here, on many threads; the printer only counts and writes.
            for (Item& item : pBatch->items) {
                if (item.kind == Item::Kind::Run) {
                    // One record per thread, reused: nothing allocated per file.
                    static thread_local ScanRecord s_record;
                    for (size_t i = item.iBegin; i < item.iEnd; ++i) {
                        JudgeListed(item.record.path, *item.listing, i, m_source, m_containers, s_record);
                        m_reporter.AppendLines(s_record, pBatch->text);
                        m_reporter.TallyRecord(s_record, pBatch->tally);
                    }
                    item.listing.reset();
                    continue;
                }
                if (item.kind == Item::Kind::Skip) {
                    Reporter::TallySkip(item.record.path, item.why, pBatch->tally);
                    continue;
                }
                const EntryFlush handOver = [&](ScanRecord& record) { return HandOver(*pBatch, record); };
                if (item.kind == Item::Kind::File && !Judge(item.record.path, item.bStdin, item.bOnlyIfContainer,
                                                            m_source, m_containers, item.record, &handOver))
                    item.kind = Item::Kind::Quiet;
                if (item.kind == Item::Kind::File || item.kind == Item::Kind::Unreadable) {
                    m_reporter.AppendLines(item.record, pBatch->text);
                    m_reporter.TallyRecord(item.record, pBatch->tally);
                }
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                pBatch->bDone = true;
            }
            m_cvPrint.notify_one();
        }
    }

    void PrinterLoop() {
        for (;;) {
            std::unique_ptr<Batch> batch;
            std::string chunkText;
            Reporter::Tally chunkTally;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cvPrint.wait(lock, [&] {
                    return (!m_batches.empty() && (m_batches.front()->bDone || m_batches.front()->bChunk)) ||
                           (m_bWalkDone && m_batches.empty());
                });
                if (m_batches.empty())
                    return;
                Batch& front = *m_batches.front();
                if (front.bChunk) {
                    chunkText = std::move(front.chunkText);
                    chunkTally = std::move(front.chunkTally);
                    front.chunkText.clear();
                    front.chunkTally = Reporter::Tally{};
                    front.bChunk = false;
                } else {
                    batch = std::move(m_batches.front());
                    m_batches.pop_front();
                    if (m_iFirstUnclaimed > 0)
                        --m_iFirstUnclaimed;
                }
            }
            if (batch) {
                m_cvSpace.notify_one();
                m_cvChunk.notify_all();  // another batch is first in line now
                chunkText = std::move(batch->text);
                chunkTally = std::move(batch->tally);
            } else {
                m_cvChunk.notify_all();  // room for the next group
            }
            m_reporter.AddTally(chunkTally);
            if (!chunkText.empty())
                m_reporter.Write(chunkText);
            m_reporter.Progress();
            if (m_reporter.Stopped()) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_bPrinterGone = true;
                m_cvSpace.notify_all();
                m_cvChunk.notify_all();
                // The batches still in flight are dropped as they finish (each worker says so
                // on m_cvPrint, as the walk's end does).
                for (;;) {
                    while (!m_batches.empty() && m_batches.front()->bDone) {
                        m_batches.pop_front();
                        if (m_iFirstUnclaimed > 0)
                            --m_iFirstUnclaimed;
                    }
                    if (m_bWalkDone && m_batches.empty())
                        return;
                    m_cvPrint.wait(lock, [&] {
                        return (!m_batches.empty() && m_batches.front()->bDone) || (m_bWalkDone && m_batches.empty());
                    });
                }
            }
        }
    }

    const unsigned m_nJobs;
    const size_t m_nMaxBatches;
    const TrustedFolderSource& m_source;
    const ContainerOptions& m_containers;
    Reporter& m_reporter;
    ListingPool m_pool;
    std::vector<Item> m_current;  // the walk's batch being filled

    std::mutex m_mutex;
    std::condition_variable m_cvWork, m_cvPrint, m_cvSpace, m_cvChunk;
    std::deque<std::unique_ptr<Batch>> m_batches;  // in walk order
    size_t m_iFirstUnclaimed = 0;
    bool m_bWalkDone = false;
    bool m_bStop = false;
    bool m_bPrinterGone = false;
    std::mutex m_spawnMutex;  // m_workers and m_bSpawnClosed: any thread may start a worker
    std::vector<std::thread> m_workers;
    bool m_bSpawnClosed = false;
    std::atomic<unsigned> m_cIdle{0};  // workers waiting for work
    // Rounds of folders queued for listing, counted under m_mutex: an idle worker waits for
    // the next round as it waits for a batch.
    std::atomic<uint64_t> m_nListingsQueued{0};
    std::thread m_printer;
};

}  // namespace

void ScanAll(const std::vector<std::string>& paths, const WalkOptions& walk, unsigned nJobs,
             const TrustedFolderSource& source, const ContainerOptions& containers, Reporter& reporter) {
    WalkOptions options = walk;
    // Every file is looked at where containers are: examined where this build reads them,
    // said to be unexamined where it does not.
    options.bEveryFile = containers.bLookInside;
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
