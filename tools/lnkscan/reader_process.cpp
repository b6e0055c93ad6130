// The reader runs in a child process: its memory and CPU time are bounded by the system, and
// a fault inside a parsing library ends that process only. It reports through a pipe; the
// parent judges what it reports, with the same visitor.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <new>
#include <set>
#include <string>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "tools/lnkscan/container_libraries.h"
#include "tools/lnkscan/container_readers.h"
#include "tools/lnkscan/thread_buffer.h"

namespace {

enum class Message : uint8_t { Link = 1, Unreadable = 2, Done = 3 };
constexpr unsigned kChildCpuSeconds = 600;
// Containers a reader finishes before it rings while more are asked of it: the parent wakes
// once for that many, not for each.
constexpr unsigned kRingEvery = 8;
// And it rings at a container's end once the first report not rung for is this old (a
// container that took long behind it).
constexpr std::chrono::milliseconds kRingAfter(2);
constexpr const char* kMemoryLimit = "limit reached (memory)";
// What the parent takes from the pipe: names leading to an entry (the depth limit keeps them
// far fewer), and the bytes of one name or reason. A longer name is said by its start.
constexpr uint32_t kMaxNames = 64;
constexpr uint32_t kMaxField = 1u << 20;
constexpr uint32_t kLongNameKept = 4096;
constexpr const char* kLongName = "name longer than 1,048,576 bytes (its start shown), not judged";

// One byte on the doorbell; a full pipe already holds a ring the parent has yet to take.
void Ring(int fdBell) {
    const uint8_t b = 0;
    while (write(fdBell, &b, 1) < 0 && errno == EINTR) {
    }
}

// The reader's reports go to its socket as they are made (one write each, so that a crash
// after a blocked entry keeps it), without a wake-up of the parent for each: the parent waits
// on the doorbell, which the reader rings once the parent has enough to take (several
// containers done, nothing more asked of it, or no room left in the socket).
class PipeWriter final : public ContainerVisitor {
public:
    PipeWriter(int fd, int fdBell) : m_fd(fd), m_fdBell(fdBell) {}
    void OnLink(const EntryNames& names, LinkData& data) override {
        Begin(Message::Link, names);
        Put32(data.cbRead);
        Put(data.ab, data.cbRead);
        Flush();
    }
    void OnUnreadable(const EntryNames& names, const std::string& reason) override {
        Begin(Message::Unreadable, names);
        Put32(static_cast<uint32_t>(reason.size()));
        Put(reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
        Flush();
    }
    // bLast: the reader ends after this container; what was sent behind it goes to a new one.
    void Done(ContainerKind kind, bool bLast) {
        const uint8_t ab[3] = {static_cast<uint8_t>(Message::Done), static_cast<uint8_t>(kind), uint8_t(bLast)};
        Put(ab, sizeof ab);
        Flush();
    }

private:
    void Begin(Message type, const EntryNames& names) {
        const uint8_t b = static_cast<uint8_t>(type);
        Put(&b, 1);
        Put32(static_cast<uint32_t>(names.size()));
        for (const std::string& name : names) {
            Put32(static_cast<uint32_t>(name.size()));
            Put(reinterpret_cast<const uint8_t*>(name.data()), name.size());
        }
    }
    void Put32(uint32_t n) {
        const uint8_t ab[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        Put(ab, 4);
    }
    void Put(const uint8_t* pb, size_t cb) {
        while (cb > 0) {
            const size_t cbRoom = sizeof m_ab - m_cb;
            const size_t cbNow = cb < cbRoom ? cb : cbRoom;
            memcpy(m_ab + m_cb, pb, cbNow);
            m_cb += cbNow;
            pb += cbNow;
            cb -= cbNow;
            if (m_cb == sizeof m_ab)
                Flush();
        }
    }
    void Flush() {
        const uint8_t* pb = m_ab;
        size_t cb = m_cb;
        while (cb > 0) {
            const ssize_t n = send(m_fd, pb, cb, MSG_DONTWAIT);
            if (n > 0) {
                pb += n;
                cb -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // The parent has not taken what came before: it is told, and the writer waits.
                Ring(m_fdBell);
                struct pollfd room = {m_fd, POLLOUT, 0};
                if (poll(&room, 1, -1) >= 0 || errno == EINTR)
                    continue;
            }
            _exit(4);  // the parent is gone
        }
        m_cb = 0;
    }

    int m_fd;
    int m_fdBell;
    size_t m_cb = 0;
    uint8_t m_ab[16 * 1024];
};

// The reader's CPU time in clock ticks, from /proc; 0 when it cannot be told.
uint64_t CpuTicks(pid_t pid) {
    const UniqueFd stat(open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    char sz[512] = {};
    if (stat.get() < 0 || read(stat.get(), sz, sizeof sz - 1) <= 0)
        return 0;
    // The fields after the command's name (which may hold anything, up to its last ')'):
    // state is the 3rd, utime and stime the 14th and 15th.
    const char* p = strrchr(sz, ')');
    if (p == nullptr)
        return 0;
    uint64_t n = 0;
    for (unsigned nField = 2; nField <= 15 && *p != '\0'; ++nField) {
        p = strchr(p + 1, ' ');
        if (p == nullptr)
            return 0;
        if (nField >= 14)
            n += strtoull(p + 1, nullptr, 10);
    }
    return n;
}

// The reader's reports as they come, and whether it still makes progress: a reader that
// neither reports nor uses CPU time for the idle limit is given up (a hang, a lock, a reader
// stopped from outside), whatever its CPU limit.
class PipeReader {
public:
    // A new reader's socket: nothing read from the last one's is kept.
    void Attach(int fd, int fdBell, pid_t pid) {
        m_fd = fd;
        m_fdBell = fdBell;
        m_bBellGone = false;
        m_pid = pid;
        m_nTicks = 0;
        m_bEnded = false;
        m_i = m_cb = 0;
    }
    // Each container's reports are given the idle limit anew.
    void Start(unsigned nIdleSeconds) {
        m_nIdleSeconds = nIdleSeconds;
        m_lastProgress = std::chrono::steady_clock::now();
        m_bIdle = false;
    }
    bool Get(uint8_t* pb, size_t cb) {
        while (cb > 0) {
            if (m_i == m_cb && !Fill())
                return false;
            const size_t cbNow = cb < m_cb - m_i ? cb : m_cb - m_i;
            if (pb != nullptr) {
                memcpy(pb, m_ab + m_i, cbNow);
                pb += cbNow;
            }
            m_i += cbNow;
            cb -= cbNow;
        }
        return true;
    }
    bool Get32(uint32_t& n) {
        uint8_t ab[4];
        if (!Get(ab, 4))
            return false;
        n = ab[0] | (ab[1] << 8) | (ab[2] << 16) | (uint32_t(ab[3]) << 24);
        return true;
    }
    // A string of at most cbMax bytes; a longer one is taken whole from the pipe, its first
    // cbKeep bytes kept, and bLong set.
    bool GetString(std::string& text, uint32_t cbMax, uint32_t cbKeep, bool& bLong) {
        uint32_t cb = 0;
        if (!Get32(cb))
            return false;
        const uint32_t cbTake = cb > cbMax ? cbKeep : cb;
        bLong = bLong || cb > cbMax;
        text.resize(cbTake);
        return (cbTake == 0 || Get(reinterpret_cast<uint8_t*>(&text[0]), cbTake)) && Get(nullptr, cb - cbTake);
    }
    bool Idle() const { return m_bIdle; }
    bool Ended() const { return m_bEnded; }

private:
    bool Fill() {
        for (;;) {
            // What the socket holds already, then a wait for the doorbell (or, once the reader
            // has closed the doorbell, for the socket itself).
            ssize_t n;
            do
                n = recv(m_fd, m_ab, sizeof m_ab, MSG_DONTWAIT);
            while (n < 0 && errno == EINTR);
            if (n > 0) {
                m_lastProgress = std::chrono::steady_clock::now();
                m_i = 0;
                m_cb = static_cast<size_t>(n);
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                m_bEnded = n == 0;
                return false;
            }
            struct pollfd poll1 = {m_bBellGone ? m_fd : m_fdBell, POLLIN, 0};
            const int nReady = poll(&poll1, 1, 1000);
            if (nReady < 0 && errno == EINTR)
                continue;
            if (nReady < 0)
                return false;
            const auto now = std::chrono::steady_clock::now();
            if (nReady > 0 && !m_bBellGone) {
                uint8_t ab[64];
                const ssize_t cbRings = read(m_fdBell, ab, sizeof ab);
                m_bBellGone = cbRings == 0;
                continue;
            }
            int cbWaiting = 0;
            if (nReady == 0 && ioctl(m_fd, FIONREAD, &cbWaiting) == 0 && cbWaiting > 0)
                continue;  // reports the reader made without ringing: progress
            if (nReady == 0) {
                const uint64_t nTicks = CpuTicks(m_pid);
                if (nTicks != m_nTicks) {
                    m_nTicks = nTicks;
                    m_lastProgress = now;
                } else if (now - m_lastProgress >= std::chrono::seconds(m_nIdleSeconds)) {
                    m_bIdle = true;
                    return false;
                }
                continue;
            }
        }
    }

    int m_fd = -1;
    int m_fdBell = -1;
    bool m_bBellGone = false;  // the reader closed it: the socket is waited on instead
    pid_t m_pid = -1;
    unsigned m_nIdleSeconds = 60;
    uint64_t m_nTicks = 0;
    std::chrono::steady_clock::time_point m_lastProgress = std::chrono::steady_clock::now();
    bool m_bIdle = false;
    bool m_bEnded = false;  // the reader closed its end (it ended)
    size_t m_i = 0, m_cb = 0;
    uint8_t m_ab[64 * 1024];
};

// The address space the process has now (its mappings, the other threads' stacks included).
uint64_t AddressSpaceNow() {
    const UniqueFd statm(open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
    char sz[128] = {};
    if (statm.get() < 0 || read(statm.get(), sz, sizeof sz - 1) <= 0)
        return 0;
    return strtoull(sz, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// What the parent asks of the reader for one container, the container's descriptor beside it
// (SCM_RIGHTS), its name behind it. The probe's kind goes as text: the reader is another run of
// the program, its constants elsewhere.
struct Request {
    ContainerProbe probe;  // pszKind: none
    ArchiveLimits limits;
    uint32_t cbName;
    char szKind[64];
};

// The next request, its name with it in the one call where the name is short (the usual case).
// Before it waits for one, the reader rings: the parent has all there is to take.
bool ReceiveRequest(int fdSocket, int fdBell, Request& request, std::string& name, int& fd, bool& bRang) {
    fd = -1;
    uint8_t(&s_abName)[4096] = ThreadBuffer<uint8_t[4096], struct RequestNameTag>();
    struct iovec aiov[2] = {{&request, sizeof request}, {s_abName, sizeof s_abName}};
    alignas(struct cmsghdr) char abControl[CMSG_SPACE(sizeof(int))];
    struct msghdr message = {};
    message.msg_iov = aiov;
    message.msg_iovlen = 2;
    message.msg_control = abControl;
    message.msg_controllen = sizeof abControl;
    ssize_t n;
    for (;;) {
        n = recvmsg(fdSocket, &message, MSG_CMSG_CLOEXEC | (bRang ? 0 : MSG_DONTWAIT));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !bRang && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Ring(fdBell);
            bRang = true;
            continue;
        }
        break;
    }
    for (struct cmsghdr* p = CMSG_FIRSTHDR(&message); p != nullptr; p = CMSG_NXTHDR(&message, p)) {
        if (p->cmsg_level == SOL_SOCKET && p->cmsg_type == SCM_RIGHTS)
            memcpy(&fd, CMSG_DATA(p), sizeof fd);
    }
    if (n <= 0 || fd < 0)
        return false;
    const size_t cbGot = static_cast<size_t>(n);
    if (cbGot < sizeof request &&
        !ReadAll(fdSocket, reinterpret_cast<uint8_t*>(&request) + cbGot, sizeof request - cbGot))
        return false;
    if (request.cbName > kMaxField)
        return false;
    // Each kind kept once, for the rest of the reader's life.
    static std::set<std::string> s_kinds;
    request.szKind[sizeof request.szKind - 1] = '\0';
    request.probe.pszKind = s_kinds.insert(request.szKind).first->c_str();
    const size_t cbNameGot = cbGot > sizeof request ? cbGot - sizeof request : 0;
    if (cbNameGot > request.cbName)
        return false;  // more than the request says: no parent sends that
    name.assign(reinterpret_cast<const char*>(s_abName), cbNameGot);
    name.resize(request.cbName);
    return ReadAll(fdSocket, reinterpret_cast<uint8_t*>(&name[0]) + cbNameGot, request.cbName - cbNameGot);
}

// The reader process: one container after another, as the parent sends them, until the parent
// closes its end. Its address space may grow by the memory limit over what it had when it
// began, and each container may take the CPU limit of time.
[[noreturn]] void RunReader(int fdSocket, int fdBell, const ArchiveLimits& limits) {
    // SIGXCPU at the soft limit ends the reader: a disposition or mask inherited from
    // whatever started lnkscan must not keep it alive past its CPU time.
    signal(SIGXCPU, SIG_DFL);
    sigset_t cpuSignal;
    sigemptyset(&cpuSignal);
    sigaddset(&cpuSignal, SIGXCPU);
    sigprocmask(SIG_UNBLOCK, &cpuSignal, nullptr);
    // The libraries first: what they map is not the containers' to spend.
    std::string libraryError;
    const bool bLibraries = LoadContainerLibraries(libraryError);
    if (bLibraries) {
        PrepareReaders();
        UseUtf8Locale();
    }
    const uint64_t cbNow = AddressSpaceNow();
    if (cbNow != 0) {
        struct rlimit memory = {static_cast<rlim_t>(cbNow + limits.cbMaxMemory),
                                static_cast<rlim_t>(cbNow + limits.cbMaxMemory)};
        setrlimit(RLIMIT_AS, &memory);
    }
    // The local time zone read once: with TZ unset, the C library looks at /etc/localtime again
    // for each time it converts (a ZIP entry's date), the same file.
    setenv("TZ", ":/etc/localtime", 0);
    rlim_t nLimitFrom = 0;  // the CPU time the limit was last set from
    fcntl(fdBell, F_SETFL, O_NONBLOCK);
    unsigned nUnrung = 0;  // containers done since the doorbell last rang, the first at firstUnrung
    std::chrono::steady_clock::time_point firstUnrung;
    for (;;) {
        Request request;
        std::string name;
        int fd = -1;
        bool bRang = nUnrung == 0;
        if (!ReceiveRequest(fdSocket, fdBell, request, name, fd, bRang))
            _exit(0);
        if (bRang)
            nUnrung = 0;
        struct rusage usage = {};
        getrusage(RUSAGE_SELF, &usage);
        const rlim_t nUsed = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1);
        if (nUsed != nLimitFrom) {
            // Only the soft limit moves: raising a hard one is refused to all but the
            // privileged, so a reader of an ordinary user kept its first limit and, some ten
            // minutes of CPU time into a long scan, was ended in a harmless container.
            struct rlimit cpu = {};
            getrlimit(RLIMIT_CPU, &cpu);
            cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? nUsed + kChildCpuSeconds
                                                         : std::min<rlim_t>(nUsed + kChildCpuSeconds, cpu.rlim_max);
            setrlimit(RLIMIT_CPU, &cpu);
            nLimitFrom = nUsed;
        }
        PipeWriter writer(fdSocket, fdBell);
        ContainerKind kind = ContainerKind::Container;
        bool bOutOfMemory = false;
        try {
            if (bLibraries)
                kind = ReadContainerInThisProcess(fd, request.probe, request.limits, writer, name);
            else
                writer.OnUnreadable({},
                                    "the archive libraries could not be loaded (" + libraryError + "), not examined");
        } catch (const std::bad_alloc&) {
            writer.OnUnreadable({}, kMemoryLimit);
            bOutOfMemory = true;
        }
        close(fd);
        // What it left behind after running out of memory is not carried into the next container.
        writer.Done(kind, bOutOfMemory);
        if (bOutOfMemory)
            _exit(0);
        // Rung for every so many, for a report that has waited, and before the reader waits for
        // the next request (ReceiveRequest).
        const auto now = std::chrono::steady_clock::now();
        if (nUnrung++ == 0)
            firstUnrung = now;
        if (nUnrung >= kRingEvery || now - firstUnrung >= kRingAfter) {
            Ring(fdBell);
            nUnrung = 0;
        }
    }
}

bool SendRequest(int fdSocket, int fd, const ContainerProbe& probe, const ArchiveLimits& limits,
                 const std::string& name) {
    // One message, the name behind the request: the reader wakes once for both.
    Request request = {probe, limits, static_cast<uint32_t>(name.size()), {}};
    request.probe.pszKind = nullptr;
    strncpy(request.szKind, probe.pszKind, sizeof request.szKind - 1);
    struct iovec aiov[2] = {{&request, sizeof request}, {const_cast<char*>(name.data()), name.size()}};
    alignas(struct cmsghdr) char abControl[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message = {};
    message.msg_iov = aiov;
    message.msg_iovlen = 2;
    message.msg_control = abControl;
    message.msg_controllen = sizeof abControl;
    struct cmsghdr* pControl = CMSG_FIRSTHDR(&message);
    pControl->cmsg_level = SOL_SOCKET;
    pControl->cmsg_type = SCM_RIGHTS;
    pControl->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(pControl), &fd, sizeof fd);
    ssize_t n;
    do
        n = sendmsg(fdSocket, &message, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < static_cast<ssize_t>(sizeof request))
        return false;
    // What of the name the message did not take.
    const size_t cbSent = static_cast<size_t>(n) - sizeof request;
    return SendAll(fdSocket, name.data() + cbSent, name.size() - cbSent);
}

std::string SignalText(int nSignal) {
    switch (nSignal) {
    case SIGXCPU:
    case SIGKILL: return "limit reached (CPU time)";
    }
    const char* psz = strsignal(nSignal);
    return std::string("the archive reader failed (") + (psz != nullptr ? psz : "signal") + "), not examined";
}

// This process's id, asked of the system once, and again only in a child forked from it (a
// test's): a reader is another process's when it was started by another.
pid_t ThisProcess() {
    static std::atomic<pid_t> s_pid{0};
    static const bool s_bForgetInChild = pthread_atfork(nullptr, nullptr, [] { s_pid.store(0); }) == 0;
    pid_t pid = s_pid.load(std::memory_order_relaxed);
    if (pid == 0 || !s_bForgetInChild) {
        pid = getpid();
        s_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Whether this program starts its readers by running itself again (lnkscan's main asked for
// it): a fork would share the scanning threads' memory with the child until either writes,
// and every page a thread then writes costs a fault and a flush of every processor's TLB.
bool g_bRunAgain = false;
constexpr const char kReaderArgument[] = "--container-reader";

// Nothing of the parent's reaches the reader but its socket and its doorbell, as descriptors 3
// and 4 (fdBell is not 3): another thread's
// files and readers' sockets stay the parent's alone, so that their ends are seen.
pid_t RunAgain(int fdChild, int fdBell, const ArchiveLimits& limits) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawn_file_actions_adddup2(&actions, fdChild, 3);
    posix_spawn_file_actions_adddup2(&actions, fdBell, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    const std::string memory = std::to_string(limits.cbMaxMemory);
    char szName[] = "lnkscan";
    char* const apszArgs[] = {szName, const_cast<char*>(kReaderArgument), const_cast<char*>(memory.c_str()), nullptr};
    pid_t pid = -1;
    const int nError = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, apszArgs, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nError != 0) {
        errno = nError;
        return -1;
    }
    return pid;
}

// A program that runs no reader of its own (a test's) forks them.
pid_t Fork(int fdChild, int fdBell, const ArchiveLimits& limits) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(fdChild, 3) < 0 || dup2(fdBell, 4) < 0)
            _exit(5);
        close_range(5, ~0u, 0);
        RunReader(3, 4, limits);
    }
    return pid;
}

// Containers held open ahead of their turn, on every thread together: at most a quarter of the
// descriptors the process may open (the held folders take another quarter), at most 256.
std::atomic<int> g_cQueued{0};
int MaxQueued() {
    static const int s_nMax = QuarterOfDescriptors(256);
    return s_nMax;
}
// On one thread: enough that the reader has the next container at hand while the one before
// it is judged and said.
constexpr size_t kMaxQueuedPerThread = 16;

// This thread's reader process, started when it is first needed and kept for the containers
// after: a process for each container would cost more than reading most of them. Containers
// are handed to it ahead of their turn, so that it reads one while this thread opens, judges
// and says the files around it, and their reports are taken in the order they were given.
class ReaderProcess {
public:
    ~ReaderProcess() { Drop(); }

    bool MayQueue() const { return m_queue.size() < kMaxQueuedPerThread && g_cQueued.load() < MaxQueued(); }
    size_t Queued() const { return m_queue.size(); }

    void Queue(UniqueFd file, const ContainerProbe& probe, const ArchiveLimits& limits, const std::string& name) {
        ForgetInherited();
        m_queue.push_back(Request{std::move(file), probe, limits, name});
        ++g_cQueued;
        // Sent now to a reader that takes it (started if none runs and nothing waits on an
        // earlier one); otherwise once its turn comes.
        Request& request = m_queue.back();
        if (m_pid <= 0 && m_queue.size() == 1)
            Start(limits);
        if (m_pid > 0 && !m_bBroken && limits.cbMaxMemory == m_cbMaxMemory && AllSentBefore())
            Send(request);
    }

    // The oldest queued container's reports, judged by visitor as they come; its descriptor
    // back in file.
    ContainerKind Take(ContainerVisitor& visitor, UniqueFd& file) {
        ForgetInherited();
        Request& request = m_queue.front();
        const ContainerKind kind = Read(request, visitor);
        file = std::move(request.file);
        m_queue.pop_front();
        --g_cQueued;
        return kind;
    }

    void Drop() {
        Stop();
        g_cQueued -= static_cast<int>(m_queue.size());
        m_queue.clear();
    }

    // Ends the reader: asked to (its socket closed), or killed first; killed too when it holds
    // containers that nobody will take the reports of.
    int Stop(bool bKill = false) {
        int nStatus = 0;
        ForgetInherited();
        if (m_pid <= 0)
            return nStatus;
        m_socket = UniqueFd();
        m_bell = UniqueFd();
        for (const Request& queued : m_queue)
            bKill = bKill || queued.bSent;
        if (bKill)
            kill(m_pid, SIGKILL);
        while (waitpid(m_pid, &nStatus, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        m_bBroken = false;
        // What was sent to it and not read goes to the next one.
        for (Request& queued : m_queue)
            queued.bSent = false;
        return nStatus;
    }

private:
    struct Request {
        UniqueFd file;
        ContainerProbe probe;
        ArchiveLimits limits;
        std::string name;
        bool bSent = false;  // to the reader now running
    };

    bool AllSentBefore() const { return m_queue.size() < 2 || m_queue[m_queue.size() - 2].bSent; }

    bool Start(const ArchiveLimits& limits) {
        int afd[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, afd) != 0)
            return false;
        UniqueFd parentEnd(afd[0]), childEnd(afd[1]);
        int afdBell[2];
        if (pipe2(afdBell, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        UniqueFd bell(afdBell[0]), childBell(afdBell[1]);
        if (childBell.get() == 3)
            childBell = UniqueFd(fcntl(3, F_DUPFD_CLOEXEC, 5));
        if (!childBell)
            return false;
        const pid_t pid = g_bRunAgain ? RunAgain(childEnd.get(), childBell.get(), limits)
                                      : Fork(childEnd.get(), childBell.get(), limits);
        if (pid < 0)
            return false;
        m_pid = pid;
        m_owner = ThisProcess();
        m_cbMaxMemory = limits.cbMaxMemory;
        m_socket = std::move(parentEnd);
        m_bell = std::move(bell);
        m_bBroken = false;
        m_reader.Attach(m_socket.get(), m_bell.get(), m_pid);
        return true;
    }

    void Send(Request& request) {
        if (SendRequest(m_socket.get(), request.file.get(), request.probe, request.limits, request.name))
            request.bSent = true;
        else
            m_bBroken = true;  // what it sent before can still be read; nothing more goes to it
    }

    // The front request sent to a running reader, with everything queued behind it that the
    // same reader takes: false with errno when no reader can be started or take it.
    bool SendFront() {
        Request& front = m_queue.front();
        if (front.bSent)
            return true;
        // Nothing before it waits: the reader it was meant for ended, or takes other limits.
        for (int nTry = 0; nTry < 2; ++nTry) {
            Stop(m_bBroken);
            if (!Start(front.limits))
                return false;  // errno from socketpair or fork
            for (Request& request : m_queue) {
                if (m_bBroken || request.limits.cbMaxMemory != m_cbMaxMemory)
                    break;
                Send(request);
            }
            if (front.bSent)
                return true;
        }
        const int nError = errno;
        Stop(true);
        errno = nError;
        return false;
    }

    ContainerKind Read(Request& request, ContainerVisitor& visitor) {
        if (!SendFront()) {
            visitor.OnUnreadable({}, std::string("no process for a reader: ") + strerror(errno));
            return ContainerKind::Container;
        }
        // What the reader reports, judged as it comes.
        m_reader.Start(request.limits.nMaxIdleSeconds);
        LinkData& s_data = ThreadBuffer<LinkData, struct ReaderDataTag>();
        EntryNames& names = m_names;
        std::string& text = m_text;
        bool bDone = false, bGarbled = false, bLast = false;
        ContainerKind kind = ContainerKind::Container;
        for (;;) {
            uint8_t type = 0;
            if (!m_reader.Get(&type, 1))
                break;
            if (type == static_cast<uint8_t>(Message::Done)) {
                uint8_t ab[2] = {};
                bDone = m_reader.Get(ab, 2);
                kind = static_cast<ContainerKind>(ab[0]);
                bLast = ab[1] != 0;
                break;
            }
            uint32_t nNames = 0;
            if (!m_reader.Get32(nNames))
                break;
            if (nNames > kMaxNames ||
                (type != static_cast<uint8_t>(Message::Link) && type != static_cast<uint8_t>(Message::Unreadable))) {
                bGarbled = true;
                break;
            }
            names.resize(nNames);
            bool bOk = true, bLong = false;
            for (std::string& name : names)
                bOk = bOk && m_reader.GetString(name, kMaxField, kLongNameKept, bLong);
            if (!bOk)
                break;
            if (type == static_cast<uint8_t>(Message::Link)) {
                uint32_t cb = 0;
                if (!m_reader.Get32(cb))
                    break;
                if (cb > kLinkReadSize) {
                    bGarbled = true;
                    break;
                }
                if (!m_reader.Get(s_data.ab, cb))
                    break;
                if (bLong) {
                    // Its name cannot be said whole: the entry is said as unreadable, never
                    // harmless, under the start of its name.
                    visitor.OnUnreadable(names, kLongName);
                    continue;
                }
                s_data.cbRead = cb;
                s_data.failure = LinkFailure::None;
                s_data.nError = 0;
                visitor.OnLink(names, s_data);
            } else {
                bool bLongReason = false;
                if (!m_reader.GetString(text, kMaxField, kMaxField, bLongReason))
                    break;
                visitor.OnUnreadable(names, bLong ? std::string(kLongName) + ": " + text : text);
            }
        }
        if (bDone) {
            if (bLast)
                Stop();   // it ends on its own; the containers behind go to a new one
            return kind;  // the reader goes on with the next container
        }
        // A reader that stalls or says what it should not is ended here; one that ended on its
        // own (a crash, a limit) is reaped. The containers behind go to a new one.
        const int nStatus = Stop(m_reader.Idle() || bGarbled || !m_reader.Ended());

        // The reader ended before its end: what it reported stands, and why it ended is said.
        if (m_reader.Idle())
            visitor.OnUnreadable({}, "limit reached: the archive reader made no progress for " +
                                         std::to_string(request.limits.nMaxIdleSeconds) + " seconds (--max-idle)");
        else if (bGarbled)
            visitor.OnUnreadable({}, "the archive reader sent what no reader sends, not examined");
        else if (WIFSIGNALED(nStatus))
            visitor.OnUnreadable({}, SignalText(WTERMSIG(nStatus)));
        else
            visitor.OnUnreadable({}, "the archive reader ended early (status " + std::to_string(WEXITSTATUS(nStatus)) +
                                         "), not examined");
        return ContainerKind::Container;
    }

    // A process forked from this one (a test's) has its parent's reader, which is no child of
    // its own: left to the parent, with what was queued for it.
    void ForgetInherited() {
        if (m_pid > 0 && m_owner != ThisProcess()) {
            m_socket = UniqueFd();
            m_bell = UniqueFd();
            m_pid = -1;
            m_bBroken = false;
            g_cQueued -= static_cast<int>(m_queue.size());
            m_queue.clear();
        }
    }

    pid_t m_pid = -1;
    pid_t m_owner = -1;
    uint64_t m_cbMaxMemory = 0;
    UniqueFd m_socket;
    UniqueFd m_bell;         // rung by the reader when it has reports for the taking
    bool m_bBroken = false;  // a request could not be sent to it: nothing more is
    std::deque<Request> m_queue;
    PipeReader m_reader;
    EntryNames m_names;  // one report's, their room kept
    std::string m_text;
};

ReaderProcess& ThisThreadsReader() {
    static thread_local ReaderProcess s_reader;
    return s_reader;
}

}  // namespace

void RunContainerReaderIfAsked(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], kReaderArgument) == 0) {
        ArchiveLimits limits;
        limits.cbMaxMemory = strtoull(argv[2], nullptr, 10);
        RunReader(3, 4, limits);
    }
    g_bRunAgain = access("/proc/self/exe", X_OK) == 0;
}

bool MayQueueContainer() { return ThisThreadsReader().MayQueue(); }

void QueueContainer(UniqueFd file, const ContainerProbe& probe, const ArchiveLimits& limits, const std::string& name) {
    ThisThreadsReader().Queue(std::move(file), probe, limits, name);
}

ContainerKind TakeQueuedContainer(ContainerVisitor& visitor, UniqueFd& file) {
    return ThisThreadsReader().Take(visitor, file);
}

ContainerKind ReadContainer(int fd, const ContainerProbe& probe, const ArchiveLimits& limits, ContainerVisitor& visitor,
                            const std::string& name) {
    if (probe.sign == ContainerSign::None)
        return ContainerKind::NotContainer;
    // Its own descriptor in the queue: the caller keeps fd.
    ReaderProcess& process = ThisThreadsReader();
    UniqueFd file(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!file) {
        visitor.OnUnreadable({}, std::string("no process for a reader: ") + strerror(errno));
        return ContainerKind::Container;
    }
    process.Queue(std::move(file), probe, limits, name);
    // Only what this call queued is waiting.
    UniqueFd back;
    return process.Take(visitor, back);
}

void DropQueuedContainers() { ThisThreadsReader().Drop(); }

void StopContainerReader() { ThisThreadsReader().Stop(); }

ContainerProbe ProbeContainerFile(int fd, const uint8_t* pbHead, size_t cbHead, uint64_t cbFile,
                                  const std::string& name) {
    ContainerProbe probe = ProbeContainer(pbHead, cbHead, cbFile, name);
    if (probe.sign != ContainerSign::None || cbFile <= cbHead)
        return probe;
    uint8_t(&s_ab)[kZipTailSize] = ThreadBuffer<uint8_t[kZipTailSize], struct ZipTailTag>();
    const size_t cb = static_cast<size_t>(cbFile < kZipTailSize ? cbFile : kZipTailSize);
    const uint64_t ibTail = cbFile - cb;
    // What of the tail the head holds already is taken from it, and only the rest read: a
    // file of up to twice the head's size costs a short read, not a second one of 64 KiB.
    const size_t cbHeld = ibTail < cbHead ? static_cast<size_t>(cbHead - ibTail) : 0;
    std::memcpy(s_ab, pbHead + (cbHeld != 0 ? ibTail : 0), cbHeld);
    if (!ReadAt(fd, s_ab + cbHeld, cb - cbHeld, ibTail + cbHeld) || !HasZipEndRecord(s_ab, cb))
        return probe;
    probe.sign = IsLastPartOfSplitZip(s_ab, cb) ? ContainerSign::MultiVolume : ContainerSign::Stub;
    probe.pszKind = probe.sign == ContainerSign::MultiVolume ? "ZIP" : "prefix";
    return probe;
}

ContainerKind ReadContainer(int fd, const ArchiveLimits& limits, ContainerVisitor& visitor, const std::string& name) {
    uint8_t(&s_abHead)[kProbeSize] = ThreadBuffer<uint8_t[kProbeSize], struct ProbeHeadTag>();
    struct stat status = {};
    if (fstat(fd, &status) != 0)
        return ContainerKind::NotContainer;
    size_t cbHead = 0;
    while (cbHead < sizeof s_abHead) {
        const ssize_t n = pread(fd, s_abHead + cbHead, sizeof s_abHead - cbHead, static_cast<off_t>(cbHead));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        cbHead += static_cast<size_t>(n);
    }
    return ReadContainer(fd, ProbeContainerFile(fd, s_abHead, cbHead, static_cast<uint64_t>(status.st_size), name),
                         limits, visitor, name);
}
