#include "tools/lnkscan/pipeline.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tools/lnkscan/judge.h"
#include "tools/lnkscan/ordered_window.h"

namespace {

struct Item {
    // Unsaid: a file that turned out to be neither a shortcut nor a container (not --quiet).
    // Waiting: a container that this thread's reader reads while the items after it are judged.
    enum class Kind : uint8_t { File, Unreadable, Skip, Run, Unsaid, Waiting } kind = Kind::File;
    FileToJudge file;                              // File
    std::string why;                               // Skip
    JudgedFile record;                             // File: once judged; Unreadable: with its reason; Run: the folder
    ContainerSaid containerSaid;                   // File: what its entries said as they left the record
    std::shared_ptr<const FolderListing> listing;  // Run: files [iBegin, iEnd) of the folder
    size_t iBegin = 0, iEnd = 0;
};

// Where a container's entries go as they leave its record while it is read: said, with what
// was said of the container before.
using ContainerFlush = std::function<bool(JudgedFile&, ContainerSaid&)>;

// Items judged on one thread and said into one buffer in their order, a container's entries
// offered to flush as they come. A container is read by the thread's reader while the files
// after it are opened and judged (the reader's turn and the thread's overlap); what follows a
// container waiting so is said once it has been. A run of a folder's files, and standard input,
// wait for everything before them. pWriter: each item written as soon as it is said, and nothing
// more said once the report has stopped (-q at the first detection, an output gone).
void JudgeItems(std::vector<Item>& work, const Judging& judging, const Reporter& reporter, ReportBuffer& said,
                const ContainerFlush& flush, Reporter* pWriter = nullptr) {
    size_t iSay = 0;  // the first item not yet said
    size_t cWaiting = 0;
    bool bStopped = false;
    const auto sayReady = [&](size_t iEnd) {
        for (; iSay < iEnd && work[iSay].kind != Item::Kind::Waiting; ++iSay) {
            const Item& item = work[iSay];
            if (bStopped)
                continue;
            if (item.kind == Item::Kind::Skip)
                Reporter::SaySkip(item.record.path, item.why, said);
            else if (item.kind == Item::Kind::File || item.kind == Item::Kind::Unreadable)
                reporter.Say(item.record, said, item.containerSaid);
            if (pWriter != nullptr) {
                pWriter->Write(said);
                said.clear();
                bStopped = pWriter->Stopped();
            }
        }
    };
    // The flush of one item's entries, with the item's own state beside its record.
    const auto entryFlush = [&flush](Item& item) {
        return EntryFlush([&flush, &item](JudgedFile& record) { return flush(record, item.containerSaid); });
    };
    // The oldest waiting is the first not said: it is judged to its end and said, and what
    // follows it up to iEnd.
    const auto endOldest = [&](size_t iEnd) {
        Item& item = work[iSay];
        const EntryFlush itemFlush = entryFlush(item);
        item.kind = EndJudge(item.file, judging, item.record, &itemFlush) ? Item::Kind::File : Item::Kind::Unsaid;
        --cWaiting;
        sayReady(iEnd);
    };
    for (size_t i = 0; i < work.size() && !bStopped; ++i) {
        Item& item = work[i];
        const bool bAlone = item.kind == Item::Kind::Run || (item.kind == Item::Kind::File && item.file.bStdin);
        while (cWaiting > 0 && (bAlone || (item.kind == Item::Kind::File && !MayJudgeAhead())))
            endOldest(i);
        if (item.kind == Item::Kind::Run) {
            // One record per thread, reused: nothing allocated per file.
            static thread_local JudgedFile s_record;
            const size_t cbFolder = JoinFolder(s_record.path, item.record.path);
            for (size_t iFile = item.iBegin; iFile < item.iEnd && !bStopped; ++iFile) {
                JudgeListed(*item.listing, iFile, cbFolder, judging, s_record);
                reporter.Say(s_record, said);
                if (pWriter != nullptr) {
                    pWriter->Write(said);
                    said.clear();
                    bStopped = pWriter->Stopped();
                }
            }
            item.listing.reset();
            iSay = i + 1;
            continue;
        }
        if (item.kind == Item::Kind::File && cWaiting == 0 && (item.file.bStdin || !MayJudgeAhead())) {
            // Said before anything after it is judged: its entries may leave as they come.
            const EntryFlush itemFlush = entryFlush(item);
            if (!Judge(item.file, judging, item.record, &itemFlush))
                item.kind = Item::Kind::Unsaid;
        } else if (item.kind == Item::Kind::File) {
            const Begun begun = BeginJudge(item.file, judging, item.record);
            if (begun == Begun::Waiting)
                ++cWaiting;
            item.kind = begun == Begun::Waiting  ? Item::Kind::Waiting
                        : begun == Begun::Unsaid ? Item::Kind::Unsaid
                                                 : Item::Kind::File;
        }
        sayReady(i + 1);
    }
    if (bStopped && cWaiting > 0)
        AbandonJudgingAhead();  // nothing more is said: what waits is not read
    while (cWaiting > 0 && !bStopped)
        endOldest(work.size());
}

// A file that may be a container counts as this many: reading one may cost as much as judging
// a few hundred shortcuts, and a folder of containers is spread over the threads in batches
// of 32 rather than 256.
constexpr size_t kContainerWeight = 8;

// What the walk hands on, made into items: the same on one thread and on many.
class ItemSink : public WalkSink {
public:
    explicit ItemSink(const Judging& judging) : m_judging(judging) {}
    void OnFile(const std::string& path, bool bStdin) override {
        Item item;
        item.file.path = path;
        item.file.bStdin = bStdin;
        Add(std::move(item), 1);
    }
    void OnOtherFile(std::string path) override {
        Item item;
        item.file = OtherFile(std::move(path), m_judging.containers);
        Add(std::move(item), m_judging.containers.bLookInside ? kContainerWeight : 1);
    }
    void OnUnreadable(std::string path, std::string reason) override {
        Item item;
        item.kind = Item::Kind::Unreadable;
        item.record.path = std::move(path);
        item.record.result.reason = std::move(reason);
        Add(std::move(item), 1);
    }
    void OnSkip(std::string path, std::string why) override {
        Item item;
        item.kind = Item::Kind::Skip;
        item.why = std::move(why);
        item.record.path = std::move(path);
        Add(std::move(item), 1);
    }
    void OnFiles(const std::string& folder, const std::shared_ptr<const FolderListing>& listing, size_t iBegin,
                 size_t iEnd) override {
        Item item;
        item.kind = Item::Kind::Run;
        item.record.path = folder;
        item.listing = listing;
        item.iBegin = iBegin;
        item.iEnd = iEnd;
        Add(std::move(item), iEnd - iBegin);
    }

protected:
    ~ItemSink() = default;
    // cFiles: what the item counts for in a batch (a run its files).
    virtual void Add(Item&& item, size_t cFiles) = 0;

    const Judging m_judging;
};

// One thread: files judged as the walk finds them, a few at a time so that a container's
// reading overlaps the files after it, said before the walk goes on past that few.
class InlineSink final : public ItemSink {
public:
    InlineSink(const Judging& judging, Reporter& reporter)
        : ItemSink(judging), m_reporter(reporter), m_flush([this](JudgedFile& record, ContainerSaid& containerSaid) {
              // What the items before it said goes first.
              m_reporter.Write(m_said);
              m_said.clear();
              m_reporter.SayEntries(record, containerSaid, m_said);
              m_reporter.Write(m_said);
              m_said.clear();
              return true;
          }) {
        m_work.reserve(kItems);
    }
    void OnIdle() override { Finish(); }
    void Finish() {
        if (m_work.empty())
            return;
        JudgeItems(m_work, m_judging, m_reporter, m_said, m_flush, &m_reporter);
        m_work.clear();
    }

private:
    // Items held before they are judged and said: enough for the reader to have the next
    // container at hand, few enough that output follows the walk closely.
    static constexpr size_t kItems = 32;

    void Add(Item&& item, size_t) override {
        if (m_reporter.Stopped())
            return;
        m_work.push_back(std::move(item));
        if (m_work.size() >= kItems)
            Finish();
    }

    Reporter& m_reporter;
    ReportBuffer m_said;  // what the items being judged said, its room kept
    const ContainerFlush m_flush;
    std::vector<Item> m_work;
};

// Files in a batch: a run counts its files, anything else one. Large enough that handing a
// batch on (a lock, perhaps a wake-up, the printer's turn) is rare against judging its files;
// runs of one folder and files between them (a folder of shortcuts and other files) go into
// one batch alike.
constexpr size_t kBatchFiles = kWalkRun;
// Batches in flight. The printer takes them in order, so one slow batch (a thread preempted,
// a file system that waits) holds up every later one: the window must be deep enough that the
// other threads keep judging meanwhile (8 batches of 256 files a worker, as 64 of 32 before).
// Bounded, so memory stays the same for any corpus.
constexpr size_t kBatchesPerJob = 8;
constexpr size_t kMaxBatches = 512;

// What a batch said, formatted by a worker.
using Window = OrderedWindow<std::vector<Item>, ReportBuffer>;

// Several threads: the walk (the calling thread) fills batches in order; the workers list
// folders ahead of the walk, and judge and format batches; one printer counts and writes
// batches in order.
class ParallelScan final : public ItemSink {
public:
    ParallelScan(unsigned nJobs, const Judging& judging, Reporter& reporter)
        : ItemSink(judging), m_nJobs(nJobs), m_window(std::min<size_t>(size_t(nJobs) * kBatchesPerJob, kMaxBatches)),
          m_reporter(reporter) {
        m_current.reserve(kBatchFiles);
        m_pool.SetWake([this](size_t cFolders) {
            Grow();
            m_window.Wake(cFolders);
        });
    }

    ListingPool& pool() { return m_pool; }

    void OnIdle() override { Flush(); }

    void Finish() {
        Flush();
        m_window.Close();
        if (m_printer.joinable())
            m_printer.join();
        m_window.Stop();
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
    // A container's entries leave the record in groups, as on one thread: a worker whose
    // batch is not yet the printer's waits with one group in hand (and what the batch said
    // before it), so that memory stays the same however many entries a container has.
    bool HandOver(Window::Batch& batch, JudgedFile& record, ContainerSaid& containerSaid) {
        ReportBuffer part = std::move(batch.output);
        batch.output = ReportBuffer{};
        m_reporter.SayEntries(record, containerSaid, part);
        m_window.HandOver(batch, std::move(part));
        return true;  // once the printer has gone, nothing more is said
    }

    // Threads start as work appears, one more whenever none is idle, up to nJobs: a small
    // tree costs no more threads than it can use, an empty one none.
    void Grow() {
        if (m_window.Idle() != 0)
            return;
        std::lock_guard<std::mutex> lock(m_spawnMutex);
        if (m_bSpawnClosed || m_workers.size() >= m_nJobs)
            return;
        m_workers.emplace_back([this] { WorkerLoop(); });
    }

    // A run is a batch's worth: the walk spends nothing per file on it. Not cut where the
    // batch is full, so a batch may hold up to twice kBatchFiles: cut there, folders of 1,000
    // files made a third more batches, and the threads twice as many futex calls.
    void Add(Item&& item, size_t cFiles) override {
        m_current.push_back(std::move(item));
        m_cCurrentFiles += cFiles;
        if (m_cCurrentFiles >= kBatchFiles)
            Flush();
    }

    void Flush() {
        if (m_current.empty())
            return;
        if (!m_printer.joinable())
            m_printer = std::thread([this] { PrinterLoop(); });  // only the walk's thread flushes
        Grow();
        m_window.Push(m_current);  // dropped once the printer has gone
        m_current.clear();         // what an earlier batch held: its room stays
        m_cCurrentFiles = 0;
    }

    void WorkerLoop() {
        for (;;) {
            // Listings first: the walk, and with it every later batch, waits for them. Folders
            // queued after this look wake the worker again.
            const uint64_t nRound = m_window.Round();
            if (m_pool.TryListOne())
                continue;
            Window::Batch* pBatch = nullptr;
            if (!m_window.Claim(nRound, &pBatch))
                return;
            if (pBatch == nullptr)
                continue;
            Do(*pBatch);
            m_window.Done(*pBatch);
        }
    }

    // A batch judged and formatted here, on many threads; the printer only counts and writes.
    void Do(Window::Batch& batch) {
        const ContainerFlush handOver = [&](JudgedFile& record, ContainerSaid& containerSaid) {
            return HandOver(batch, record, containerSaid);
        };
        JudgeItems(batch.work, m_judging, m_reporter, batch.output, handOver);
        // Let go of what the items hold on this thread; the room comes back to the walk.
        batch.work.clear();
    }

    void PrinterLoop() {
        ReportBuffer said;
        while (m_window.Take(said)) {
            m_reporter.Write(said);
            if (m_reporter.Stopped()) {
                // The batches still in flight are dropped as they finish.
                m_window.Abandon();
                return;
            }
        }
    }

    const unsigned m_nJobs;
    Window m_window;
    Reporter& m_reporter;
    ListingPool m_pool;
    std::vector<Item> m_current;  // the walk's batch being filled
    size_t m_cCurrentFiles = 0;   // the files in it
    std::mutex m_spawnMutex;      // m_workers and m_bSpawnClosed: any thread may start a worker
    std::vector<std::thread> m_workers;
    bool m_bSpawnClosed = false;
    std::thread m_printer;
};

}  // namespace

void ScanAll(const std::vector<std::string>& paths, const WalkOptions& walk, unsigned nJobs,
             const TrustedFolderSource& source, const ContainerOptions& containers, Reporter& reporter) {
    WalkOptions options = walk;
    // Every file is looked at where containers are: examined where this build reads them,
    // said to be unexamined where it does not; and where every file is to be judged.
    options.bEveryFile = containers.bLookInside || containers.bAllFiles;
    const Judging judging{source, containers};
    if (nJobs <= 1) {
        InlineSink sink(judging, reporter);
        Walk(paths, options, sink);
        sink.Finish();
        return;
    }
    ParallelScan scan(nJobs, judging, reporter);
    options.pPool = &scan.pool();
    Walk(paths, options, scan);
    scan.Finish();
}
