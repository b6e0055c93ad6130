#include "tools/lnkscan/serve.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"
#include "res/version.h"
#include "tools/lnkscan/container_core.h"
#include "tools/lnkscan/judge.h"
#include "tools/lnkscan/names.h"

namespace {

// A descriptor-passing client sends one with a command; more waiting than this is no client.
constexpr size_t kMaxHeldDescriptors = 8;
// A command line: the longest path a client can name, and its word.
constexpr size_t kMaxCommand = PATH_MAX + 32;
// A folder named to SCAN is walked this deep at most.
constexpr unsigned kMaxScanDepth = 64;

using Clock = std::chrono::steady_clock;

std::string VersionText() {
    char sz[64];
    std::snprintf(sz, sizeof sz, "lnkscan (Drovik) %d.%d.%d.%d", DROVIK_VERSION_MAJOR, DROVIK_VERSION_MINOR,
                  DROVIK_VERSION_PATCH, DROVIK_VERSION_BUILD);
    return sz;
}

// The signature-like name of a blocked verdict, by the way the list led into the Control Panel.
std::string FoundName(const Judgement& result) {
    if (!result.reason.empty())
        return "Drovik.Lnk.EncryptedShortcut";  // --alert-encrypted: there is no finding
    const char* pszWay = "Blocked";
    switch (result.finding.way) {
    case LinkWay::ClassicItem: pszWay = "ClassicItem"; break;
    case LinkWay::CategoryItem: pszWay = "CategoryIdentifier"; break;
    case LinkWay::RootItem: pszWay = "RootItem"; break;
    case LinkWay::SpecialFolderBlock: pszWay = "SpecialFolderBlock"; break;
    case LinkWay::KnownFolderBlock: pszWay = "KnownFolderBlock"; break;
    case LinkWay::JunctionFolder: pszWay = "JunctionFolder"; break;
    case LinkWay::JunctionClass: pszWay = "JunctionClass"; break;
    case LinkWay::ControlPanelItem: pszWay = "ControlPanelItem"; break;
    case LinkWay::None: break;
    }
    return std::string("Drovik.Lnk.") + pszWay + (result.finding.bAlternateList ? ".AlternateList" : "");
}

// What could not be judged, named by why: a mail log shows the name, the reason is in words.
ServeAnswer Unjudged(const char* pszWhy, const std::string& reason) {
    ServeAnswer answer;
    answer.kind = ServeAnswer::Kind::Unjudged;
    answer.name = std::string("Drovik.Unjudged.") + pszWhy;
    answer.reason = reason;
    return answer;
}

ServeAnswer UnjudgedOf(const std::string& reason) {
    if (reason.compare(0, 13, "limit reached") == 0)
        return Unjudged("Limit", reason);
    if (reason.find("encrypted") != std::string::npos)
        return Unjudged("Encrypted", reason);
    if (reason.find("not examined") != std::string::npos)
        return Unjudged("NotExamined", reason);
    return Unjudged("Unreadable", reason);
}

// A reply is one line ended by the client's ending: nothing of a reason may end it early.
std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text)
        line += (c == '\n' || c == '\r' || c == '\0') ? ' ' : c;
    return line;
}

}  // namespace

ServeAnswer AnswerOf(const JudgedFile& record) {
    const Judgement* pUnjudged = nullptr;
    if (record.result.verdict == LinkVerdict::Blocked)
        return ServeAnswer{ServeAnswer::Kind::Found, FoundName(record.result), std::string()};
    if (record.result.verdict == LinkVerdict::Unreadable)
        pUnjudged = &record.result;
    for (const JudgedEntry& entry : record.entries) {
        if (entry.result.verdict == LinkVerdict::Blocked)
            return ServeAnswer{ServeAnswer::Kind::Found, FoundName(entry.result), std::string()};
        if (entry.result.verdict == LinkVerdict::Unreadable && pUnjudged == nullptr)
            pUnjudged = &entry.result;
    }
    if (pUnjudged != nullptr)
        return UnjudgedOf(pUnjudged->reason);
    return ServeAnswer{};
}

std::string ReplyText(const std::string& subject, const ServeAnswer& answer, bool bUnjudgedError) {
    switch (answer.kind) {
    case ServeAnswer::Kind::Clean: return subject + ": OK";
    case ServeAnswer::Kind::Found: return subject + ": " + answer.name + " FOUND";
    case ServeAnswer::Kind::Unjudged: break;
    }
    if (bUnjudgedError)
        return subject + ": " + OneLine(answer.reason) + " ERROR";
    return subject + ": " + answer.name + " FOUND";
}

namespace {

std::atomic<int> g_signalFd{-1};

void OnStopSignal(int) {
    const int nError = errno;
    const char b = 1;
    if (write(g_signalFd.load(), &b, 1) < 0) {
        // The pipe is full: a stop is already on its way.
    }
    errno = nError;
}

// Scans at once, each a process of its own: a slot is waited for within the scan's time.
class Slots {
public:
    explicit Slots(unsigned n) : m_nFree(n) {}
    bool Take(Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_cv.wait_until(lock, deadline, [&] { return m_nFree > 0; }))
            return false;
        --m_nFree;
        return true;
    }
    void Give() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_nFree;
        }
        m_cv.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    unsigned m_nFree;
};

// A folder where path commands may look: the form a client names it in, and its own.
struct ScanFolder {
    std::string named;  // as configured, without a trailing slash
    std::string real;   // realpath of it
};

// A path made plain without asking the file system: no ".", "..", doubled or trailing
// slashes. False for a path that is not absolute or climbs with "..".
bool PlainPath(const std::string& path, std::string& plain) {
    if (path.empty() || path[0] != '/')
        return false;
    plain.clear();
    size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/')
            ++i;
        const size_t iEnd = path.find('/', i) == std::string::npos ? path.size() : path.find('/', i);
        const std::string part = path.substr(i, iEnd - i);
        i = iEnd;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        plain += '/';
        plain += part;
    }
    if (plain.empty())
        plain = "/";
    return true;
}

class Service {
public:
    Service(const Options& options, const TrustedFolderSource& source)
        : m_settings(options.serve), m_containers(options.containers), m_source(source),
          m_slots(options.serve.nMaxReaders) {}

    int Run(std::ostream& err);

    // Connection side.
    const ServeOptions& Settings() const { return m_settings; }
    int TempFolderFd() const { return m_tempFolder.get(); }
    const std::vector<ScanFolder>& ScanFolders() const { return m_scanFolders; }
    bool Stopping() const { return m_bStopping.load(); }
    // Judges the file open on fd (a temporary file or one opened below a scan folder) in a
    // process of its own, within the scan's time from now.
    ServeAnswer JudgeInChild(int fd);
    void ConnectionEnded(int fd);

private:
    bool Listen(std::ostream& err);
    bool MakeTempFolder(std::ostream& err);
    bool OpenScanFolders(std::ostream& err);
    void Accept();
    void StopEverything();

    const ServeOptions& m_settings;
    const ContainerOptions& m_containers;
    const TrustedFolderSource& m_source;
    Slots m_slots;
    UniqueFd m_listen;
    bool m_bUnixSocket = false;
    std::string m_socketPath;  // unlinked at the end when this service made it
    UniqueFd m_tempFolder;
    std::string m_madeTempFolder;  // removed at the end
    std::vector<ScanFolder> m_scanFolders;
    std::atomic<bool> m_bStopping{false};

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::set<int> m_connections;  // their sockets, shut down at the end
    std::set<pid_t> m_children;   // scan processes, killed at the end
};

// One client: commands in, replies out, descriptors taken as they come.
class Connection {
public:
    Connection(Service& service, int fd, bool bUnix) : m_service(service), m_fd(fd), m_bUnix(bUnix) {}
    ~Connection() {
        for (int fd : m_descriptors)
            close(fd);
    }
    void Serve();

private:
    enum class Read { Ok, End, TimedOut };

    Read Fill();
    bool ReadCommand(std::string& command);
    bool Dispatch(const std::string& command);
    bool Reply(const std::string& text);
    bool InStream();
    bool FilDes();
    bool PathScan(const std::string& verb, const std::string& path);
    bool ScanTree(int dirFd, const std::string& path, unsigned nDepth, bool bStopAtFound, bool& bFound);
    UniqueFd NewTempFile();
    std::string Words(const std::string& subject, const ServeAnswer& answer) const {
        return ReplyText(subject, answer, m_service.Settings().bUnjudgedError);
    }

    Service& m_service;
    int m_fd;
    bool m_bUnix;
    std::string m_in;
    size_t m_iIn = 0;
    char m_chEnd = '\n';  // what ends commands and replies: NUL for z, newline otherwise
    bool m_bSession = false;
    unsigned m_nCommand = 0;
    std::deque<int> m_descriptors;
};

Connection::Read Connection::Fill() {
    if (m_iIn > 0) {
        m_in.erase(0, m_iIn);
        m_iIn = 0;
    }
    const int nTimeoutMs = static_cast<int>(m_service.Settings().nReadTimeoutSeconds * 1000);
    for (;;) {
        pollfd pfd = {m_fd, POLLIN, 0};
        const int n = poll(&pfd, 1, nTimeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return Read::TimedOut;
        if (n < 0)
            return Read::End;
        break;
    }
    char ab[64 * 1024];
    iovec iov = {ab, sizeof ab};
    // Room for the descriptors a client may send with one piece of its command.
    alignas(cmsghdr) char abControl[CMSG_SPACE(sizeof(int) * kMaxHeldDescriptors)];
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (m_bUnix) {
        msg.msg_control = abControl;
        msg.msg_controllen = sizeof abControl;
    }
    ssize_t cb;
    do {
        cb = recvmsg(m_fd, &msg, MSG_CMSG_CLOEXEC);
    } while (cb < 0 && errno == EINTR);
    if (m_bUnix) {
        for (cmsghdr* pHeader = CMSG_FIRSTHDR(&msg); pHeader != nullptr; pHeader = CMSG_NXTHDR(&msg, pHeader)) {
            if (pHeader->cmsg_level != SOL_SOCKET || pHeader->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t cFds = (pHeader->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < cFds; ++i) {
                int fd;
                memcpy(&fd, CMSG_DATA(pHeader) + i * sizeof(int), sizeof fd);
                if (m_descriptors.size() < kMaxHeldDescriptors)
                    m_descriptors.push_back(fd);
                else
                    close(fd);
            }
        }
    }
    if (cb <= 0)
        return Read::End;
    m_in.append(ab, static_cast<size_t>(cb));
    return Read::Ok;
}

// A command: z (ended by NUL), n (ended by newline) or plain (ended by newline).
bool Connection::ReadCommand(std::string& command) {
    for (;;) {
        // The byte a client sends with a descriptor (clamdscan's is a NUL) begins no command.
        while (m_iIn < m_in.size() && m_in[m_iIn] == '\0')
            ++m_iIn;
        if (m_iIn < m_in.size()) {
            size_t iStart = m_iIn;
            char chEnd;
            const char chPrefix = m_in[iStart];
            if (chPrefix == 'z' || chPrefix == 'n') {
                chEnd = chPrefix == 'z' ? '\0' : '\n';
                ++iStart;
            } else {
                chEnd = '\n';
            }
            const size_t iEnd = m_in.find(chEnd, iStart);
            if (iEnd != std::string::npos) {
                command = m_in.substr(iStart, iEnd - iStart);
                if (chEnd == '\n' && !command.empty() && command.back() == '\r')
                    command.pop_back();
                m_iIn = iEnd + 1;
                // The first command's ending is the session's: its replies end so.
                if (!m_bSession)
                    m_chEnd = chEnd;
                return true;
            }
        }
        if (m_in.size() - m_iIn > kMaxCommand)
            return false;
        if (Fill() != Read::Ok)
            return false;
    }
}

bool Connection::Reply(const std::string& text) {
    std::string line = m_bSession ? std::to_string(m_nCommand) + ": " + text : text;
    line += m_chEnd;
    return SendAll(m_fd, line.data(), line.size());
}

void Connection::Serve() {
    std::string command;
    if (!ReadCommand(command))
        return;
    if (command != "IDSESSION") {
        Dispatch(command);
        return;  // one command a connection, as clamd answers
    }
    m_bSession = true;
    while (!m_service.Stopping() && ReadCommand(command)) {
        if (command == "END")
            return;
        ++m_nCommand;
        if (!Dispatch(command))
            return;
    }
}

// False: the connection ends (its reply said why, or the client is gone).
bool Connection::Dispatch(const std::string& command) {
    if (command == "PING")
        return Reply("PONG");
    if (command == "VERSION")
        return Reply(VersionText());
    if (command == "VERSIONCOMMANDS")
        return Reply(VersionText() + "| COMMANDS: SCAN CONTSCAN MULTISCAN ALLMATCHSCAN PING VERSION VERSIONCOMMANDS "
                                     "END FILDES IDSESSION INSTREAM");
    if (command == "INSTREAM")
        return InStream();
    if (command == "FILDES")
        return FilDes();
    const size_t iSpace = command.find(' ');
    const std::string verb = command.substr(0, iSpace);
    if (iSpace != std::string::npos &&
        (verb == "SCAN" || verb == "CONTSCAN" || verb == "MULTISCAN" || verb == "ALLMATCHSCAN"))
        return PathScan(verb, command.substr(iSpace + 1));
    // Anything else (SHUTDOWN and RELOAD included: a client may not stop or steer the service).
    Reply("UNKNOWN COMMAND");
    return false;
}

UniqueFd Connection::NewTempFile() {
    int fd = openat(m_service.TempFolderFd(), ".", O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, gone from the folder at once.
        char szName[64];
        for (unsigned i = 0; i < 100 && fd < 0; ++i) {
            std::snprintf(szName, sizeof szName, "s%ld-%u-%u", static_cast<long>(getpid()), static_cast<unsigned>(m_fd),
                          static_cast<unsigned>(rand()));
            fd = openat(m_service.TempFolderFd(), szName, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0)
                unlinkat(m_service.TempFolderFd(), szName, 0);
        }
    }
    return UniqueFd(fd);
}

// Chunks of a 4-byte big-endian length and that many bytes; a length of 0 ends the stream.
bool Connection::InStream() {
    const uint64_t cbMax = m_service.Settings().cbMaxStream;
    UniqueFd file = NewTempFile();
    if (!file) {
        Reply(Words("stream", Unjudged("Unreadable", "no temporary file: " + SystemErrorText(errno))));
        return false;
    }
    uint64_t cbTotal = 0;
    for (;;) {
        while (m_in.size() - m_iIn < 4) {
            if (Fill() != Read::Ok)
                return false;  // nothing to answer: the client went quiet or away mid-stream
        }
        const auto* pb = reinterpret_cast<const uint8_t*>(m_in.data() + m_iIn);
        uint64_t cbChunk = (uint64_t(pb[0]) << 24) | (uint64_t(pb[1]) << 16) | (uint64_t(pb[2]) << 8) | pb[3];
        m_iIn += 4;
        if (cbChunk == 0)
            break;
        if (cbTotal + cbChunk > cbMax) {
            Reply(Words("stream", Unjudged("TooLong", "INSTREAM size limit exceeded")));
            return false;
        }
        cbTotal += cbChunk;
        while (cbChunk > 0) {
            if (m_iIn == m_in.size() && Fill() != Read::Ok)
                return false;
            const size_t cbNow = static_cast<size_t>(std::min<uint64_t>(cbChunk, m_in.size() - m_iIn));
            if (!WriteAll(file.get(), m_in.data() + m_iIn, cbNow)) {
                Reply(Words("stream", Unjudged("Unreadable", "temporary file: " + SystemErrorText(errno))));
                return false;
            }
            m_iIn += cbNow;
            cbChunk -= cbNow;
        }
    }
    return Reply(Words("stream", m_service.JudgeInChild(file.get())));
}

// The descriptor came with the command's bytes; its content is copied, within the stream's
// bound, so that a pipe or a file the service could not open itself is judged like a stream.
bool Connection::FilDes() {
    // clamdscan sends the descriptor in a message of its own after the command, so the command
    // may have been read before the descriptor came: wait for it as for any further piece.
    while (m_descriptors.empty()) {
        if (Fill() != Read::Ok) {
            Reply(Words("fd[-1]", Unjudged("NoDescriptor", "no file descriptor received")));
            return false;
        }
    }
    UniqueFd passed(m_descriptors.front());
    m_descriptors.pop_front();
    const std::string subject = "fd[" + std::to_string(passed.get()) + "]";
    UniqueFd file = NewTempFile();
    if (!file)
        return Reply(Words(subject, Unjudged("Unreadable", "no temporary file: " + SystemErrorText(errno))));
    const uint64_t cbMax = m_service.Settings().cbMaxStream;
    uint64_t cbTotal = 0;
    char ab[64 * 1024];
    const int nTimeoutMs = static_cast<int>(m_service.Settings().nReadTimeoutSeconds * 1000);
    for (;;) {
        // A pipe that never ends holds the read no longer than a socket would.
        pollfd pfd = {passed.get(), POLLIN, 0};
        const int nReady = poll(&pfd, 1, nTimeoutMs);
        if (nReady == 0)
            return Reply(Words(subject, Unjudged("Timeout", "descriptor read timed out")));
        const ssize_t cb = read(passed.get(), ab, sizeof ab);
        if (cb < 0 && errno == EINTR)
            continue;
        if (cb < 0)
            return Reply(Words(subject, Unjudged("Unreadable", SystemErrorText(errno))));
        if (cb == 0)
            break;
        cbTotal += static_cast<uint64_t>(cb);
        if (cbTotal > cbMax)
            return Reply(Words(subject, Unjudged("TooLong", "file larger than the stream limit")));
        if (!WriteAll(file.get(), ab, static_cast<size_t>(cb)))
            return Reply(Words(subject, Unjudged("Unreadable", "temporary file: " + SystemErrorText(errno))));
    }
    return Reply(Words(subject, m_service.JudgeInChild(file.get())));
}

// SCAN stops at the first finding; CONTSCAN, MULTISCAN and ALLMATCHSCAN say every one. The
// path is opened a name at a time below the scan folder that holds it, following no link.
bool Connection::PathScan(const std::string& verb, const std::string& path) {
    std::string plain;
    const ScanFolder* pFolder = nullptr;
    if (PlainPath(path, plain)) {
        for (const ScanFolder& folder : m_service.ScanFolders()) {
            for (const std::string* pForm : {&folder.named, &folder.real}) {
                if (plain == *pForm || (plain.size() > pForm->size() && plain.compare(0, pForm->size(), *pForm) == 0 &&
                                        (plain[pForm->size()] == '/' || *pForm == "/"))) {
                    pFolder = &folder;
                    plain = folder.real + plain.substr(pForm->size());
                    break;
                }
            }
            if (pFolder != nullptr)
                break;
        }
    }
    if (pFolder == nullptr)
        return Reply(Words(path, Unjudged("Refused", "path not in a folder this service scans")));
    UniqueFd current(open(pFolder->real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string rest = plain.substr(pFolder->real.size());
    while (current && !rest.empty()) {
        const size_t iStart = rest.find_first_not_of('/');
        if (iStart == std::string::npos)
            break;
        const size_t iEnd = rest.find('/', iStart);
        const std::string part = rest.substr(iStart, iEnd == std::string::npos ? std::string::npos : iEnd - iStart);
        rest = iEnd == std::string::npos ? std::string() : rest.substr(iEnd);
        current = UniqueFd(openat(current.get(), part.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!current)
        return Reply(Words(plain, Unjudged("Unreadable", SystemErrorText(errno))));
    struct stat status = {};
    if (fstat(current.get(), &status) != 0)
        return Reply(Words(plain, Unjudged("Unreadable", SystemErrorText(errno))));
    if (S_ISREG(status.st_mode))
        return Reply(Words(plain, m_service.JudgeInChild(current.get())));
    if (!S_ISDIR(status.st_mode))
        return Reply(Words(plain, Unjudged("Unreadable", kNotRegularFile)));
    bool bFound = false;
    if (!ScanTree(current.get(), plain, 0, verb == "SCAN", bFound))
        return false;
    return bFound || Reply(plain + ": OK");
}

// Every regular file below the folder open on dirFd, whatever its name; links are not
// followed. Only findings and what could not be judged are said. False: the client is gone.
bool Connection::ScanTree(int dirFd, const std::string& path, unsigned nDepth, bool bStopAtFound, bool& bFound) {
    if (nDepth >= kMaxScanDepth) {
        bFound = true;
        return Reply(Words(path, Unjudged("Limit", "limit reached (folder depth)")));
    }
    const int fdList = dup(dirFd);
    DIR* pDir = fdList < 0 ? nullptr : fdopendir(fdList);
    if (pDir == nullptr) {
        if (fdList >= 0)
            close(fdList);
        bFound = true;
        return Reply(Words(path, Unjudged("Unreadable", SystemErrorText(errno))));
    }
    std::vector<std::string> names;
    while (dirent* pEntry = readdir(pDir)) {
        if (strcmp(pEntry->d_name, ".") != 0 && strcmp(pEntry->d_name, "..") != 0)
            names.push_back(pEntry->d_name);
    }
    closedir(pDir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (m_service.Stopping() || (bStopAtFound && bFound))
            return true;
        const std::string child = path == "/" ? "/" + name : path + "/" + name;
        const UniqueFd fd(openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat status = {};
        if (!fd) {
            if (errno == ELOOP)
                continue;  // a symbolic link: not followed, as clamd by default
            bFound = true;
            if (!Reply(Words(child, Unjudged("Unreadable", SystemErrorText(errno)))))
                return false;
            continue;
        }
        if (fstat(fd.get(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            if (!ScanTree(fd.get(), child, nDepth + 1, bStopAtFound, bFound))
                return false;
            continue;
        }
        if (!S_ISREG(status.st_mode))
            continue;
        const ServeAnswer answer = m_service.JudgeInChild(fd.get());
        if (answer.kind == ServeAnswer::Kind::Clean)
            continue;
        bFound = true;
        if (!Reply(Words(child, answer)))
            return false;
    }
    return true;
}

ServeAnswer Service::JudgeInChild(int fd) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_settings.nScanTimeoutMs);
    if (!m_slots.Take(deadline))
        return Unjudged("Busy", "no scan process free within the scan time");
    struct SlotBack {
        Slots& slots;
        ~SlotBack() { slots.Give(); }
    } slotBack{m_slots};

    int afdPipe[2];
    if (pipe2(afdPipe, O_CLOEXEC) != 0)
        return Unjudged("Unreadable", "no pipe: " + SystemErrorText(errno));
    UniqueFd readEnd(afdPipe[0]), writeEnd(afdPipe[1]);
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bStopping.load())
        return Unjudged("Unreadable", "the service is stopping");
    const pid_t pid = fork();
    if (pid == 0) {
        // The scan process: its own group, so that the reader it may start ends with it, and
        // gone when the thread that waits for it is.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        std::string line;
        try {
            JudgedFile record;
            FileToJudge file;
            file.path = "/proc/self/fd/" + std::to_string(fd);
            Judge(file, Judging{m_source, m_containers}, record);
            const ServeAnswer answer = AnswerOf(record);
            line = std::to_string(static_cast<int>(answer.kind)) + "\n" + answer.name + "\n" + answer.reason;
        } catch (...) {
            line = std::to_string(static_cast<int>(ServeAnswer::Kind::Unjudged)) +
                   "\nDrovik.Unjudged.Fault\nfault while judging";
        }
        WriteAll(writeEnd.get(), line.data(), line.size());
        _exit(0);
    }
    if (pid < 0)
        return Unjudged("Unreadable", "no scan process: " + SystemErrorText(errno));
    setpgid(pid, pid);
    m_children.insert(pid);
    lock.unlock();
    writeEnd = UniqueFd();

    // The scan's end is watched on the process itself: a reader it started holds the pipe open
    // for as long as it lives, also when the scan process died.
    const UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    fcntl(readEnd.get(), F_SETFL, O_NONBLOCK);
    std::string reply;
    bool bTimedOut = false, bEnded = false;
    while (!bEnded) {
        const auto msLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (msLeft <= 0) {
            bTimedOut = true;
            break;
        }
        pollfd afd[2] = {{readEnd.get(), POLLIN, 0}, {process.get(), POLLIN, 0}};
        const int n = poll(afd, process ? 2 : 1, static_cast<int>(msLeft));
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            bTimedOut = true;
            break;
        }
        bEnded = afd[1].revents != 0;
        for (;;) {
            char ab[4096];
            const ssize_t cb = read(readEnd.get(), ab, sizeof ab);
            if (cb < 0 && errno == EINTR)
                continue;
            if (cb == 0)
                bEnded = true;
            if (cb <= 0)
                break;
            if (reply.size() < 64 * 1024)
                reply.append(ab, static_cast<size_t>(cb));
        }
    }
    if (bTimedOut)
        kill(-pid, SIGKILL);
    int nStatus = 0;
    while (waitpid(pid, &nStatus, 0) < 0 && errno == EINTR) {
    }
    if (!bTimedOut)
        kill(-pid, SIGKILL);  // a reader the scan left behind
    lock.lock();
    m_children.erase(pid);
    lock.unlock();
    if (bTimedOut)
        return Unjudged("Timeout", "limit reached (scan time)");
    const size_t iName = reply.find('\n');
    const size_t iReason = iName == std::string::npos ? iName : reply.find('\n', iName + 1);
    if (!WIFEXITED(nStatus) || WEXITSTATUS(nStatus) != 0 || iReason == std::string::npos) {
        const std::string why = WIFSIGNALED(nStatus)
                                    ? "scan process ended by signal " + std::to_string(WTERMSIG(nStatus))
                                    : "scan process gave no answer";
        return Unjudged("Fault", why);
    }
    ServeAnswer answer;
    const int nKind = atoi(reply.substr(0, iName).c_str());
    answer.kind = nKind == 1   ? ServeAnswer::Kind::Found
                  : nKind == 2 ? ServeAnswer::Kind::Unjudged
                               : ServeAnswer::Kind::Clean;
    answer.name = reply.substr(iName + 1, iReason - iName - 1);
    answer.reason = reply.substr(iReason + 1);
    return answer;
}

void Service::ConnectionEnded(int fd) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.erase(fd);
        close(fd);
    }
    m_cv.notify_all();
}

bool Service::MakeTempFolder(std::ostream& err) {
    std::string folder = m_settings.tempFolder;
    if (folder.empty()) {
        std::string name = TemporaryFolder() + "/lnkscan-serve.XXXXXX";
        if (mkdtemp(&name[0]) == nullptr) {
            err << "lnkscan: cannot make a temporary folder: " << SystemErrorText(errno) << "\n";
            return false;
        }
        m_madeTempFolder = folder = name;
    }
    m_tempFolder = UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status = {};
    if (!m_tempFolder || fstat(m_tempFolder.get(), &status) != 0) {
        err << "lnkscan: cannot open the temporary folder " << folder << ": " << SystemErrorText(errno) << "\n";
        return false;
    }
    // Streams are what the clients sent: nobody else may read them or put files beside them.
    if (status.st_uid != geteuid() || (status.st_mode & 07777) != 0700) {
        err << "lnkscan: the temporary folder " << folder << " must be this user's and of mode 0700\n";
        return false;
    }
    return true;
}

bool Service::OpenScanFolders(std::ostream& err) {
    for (const std::string& given : m_settings.scanFolders) {
        ScanFolder folder;
        if (!PlainPath(given, folder.named)) {
            err << "lnkscan: --scan-folder " << given << ": an absolute folder without ..\n";
            return false;
        }
        char szReal[PATH_MAX];
        struct stat status = {};
        if (realpath(given.c_str(), szReal) == nullptr || stat(szReal, &status) != 0 || !S_ISDIR(status.st_mode)) {
            err << "lnkscan: --scan-folder " << given << ": no such folder\n";
            return false;
        }
        folder.real = szReal;
        m_scanFolders.push_back(folder);
    }
    return true;
}

// Loopback only, unless the operator said otherwise: the service answers anyone who reaches it.
bool IsLoopback(const sockaddr* pAddress) {
    if (pAddress->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(pAddress)->sin_addr.s_addr) >> 24) == 127;
    if (pAddress->sa_family == AF_INET6) {
        const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(pAddress)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
    }
    return false;
}

bool Service::Listen(std::ostream& err) {
    const std::string& address = m_settings.address;
    if (address == "systemd") {
        // Socket activation: the one socket handed over as descriptor 3.
        const char* pszPid = getenv("LISTEN_PID");
        const char* pszFds = getenv("LISTEN_FDS");
        if (pszPid == nullptr || pszFds == nullptr || atol(pszPid) != static_cast<long>(getpid()) ||
            atoi(pszFds) != 1) {
            err << "lnkscan: --serve systemd needs one socket from systemd (LISTEN_PID, LISTEN_FDS)\n";
            return false;
        }
        unsetenv("LISTEN_PID");
        unsetenv("LISTEN_FDS");
        unsetenv("LISTEN_FDNAMES");
        fcntl(3, F_SETFD, FD_CLOEXEC);
        m_listen = UniqueFd(3);
        sockaddr_storage local = {};
        socklen_t cbLocal = sizeof local;
        if (getsockname(3, reinterpret_cast<sockaddr*>(&local), &cbLocal) != 0) {
            err << "lnkscan: descriptor 3 is no socket\n";
            return false;
        }
        m_bUnixSocket = local.ss_family == AF_UNIX;
        return true;
    }
    std::string finalPath;  // a unix socket's name, given once it listens
    if (address.compare(0, 5, "unix:") == 0) {
        const std::string path = address.substr(5);
        sockaddr_un local = {};
        local.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof local.sun_path) {
            err << "lnkscan: --serve unix:PATH needs a path shorter than " << sizeof local.sun_path << " bytes\n";
            return false;
        }
        memcpy(local.sun_path, path.data(), path.size());
        gid_t gid = static_cast<gid_t>(-1);
        if (!m_settings.group.empty()) {
            const group* pGroup = getgrnam(m_settings.group.c_str());
            if (pGroup == nullptr) {
                err << "lnkscan: --socket-group " << m_settings.group << ": no such group\n";
                return false;
            }
            gid = pGroup->gr_gid;
        }
        m_listen = UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // A socket left by a service that is gone is replaced; one that answers, or a file
        // that is no socket, is left alone.
        struct stat status = {};
        if (lstat(path.c_str(), &status) == 0) {
            const UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            if (!S_ISSOCK(status.st_mode) ||
                connect(probe.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
                err << "lnkscan: " << path << " is in use\n";
                return false;
            }
            unlink(path.c_str());
        }
        // The socket listens before its name appears, so that a client started as soon as the
        // name is there (a mail server after the service) is never refused, as it was between
        // bind and listen: it is made under a name of its own beside the final one and renamed
        // into place once it listens.
        const std::string made = path.substr(0, path.rfind('/') + 1) + ".lnkscan-" + std::to_string(getpid());
        const bool bOwnName = made.size() < sizeof local.sun_path;
        const std::string& bound = bOwnName ? made : path;
        sockaddr_un boundAddress = {};
        boundAddress.sun_family = AF_UNIX;
        memcpy(boundAddress.sun_path, bound.data(), bound.size());
        if (bOwnName)
            unlink(made.c_str());  // left by a service of this process id that was killed
        // Made with mode 0660 from the start: no moment in which anyone may connect.
        const mode_t oldMask = umask(0117);
        const int nBind = bind(m_listen.get(), reinterpret_cast<const sockaddr*>(&boundAddress), sizeof boundAddress);
        const int nError = errno;
        umask(oldMask);
        if (nBind != 0) {
            err << "lnkscan: cannot bind " << bound << ": " << SystemErrorText(nError) << "\n";
            return false;
        }
        m_socketPath = bound;
        finalPath = path;
        if (gid != static_cast<gid_t>(-1) && chown(bound.c_str(), static_cast<uid_t>(-1), gid) != 0) {
            err << "lnkscan: cannot give " << path << " to group " << m_settings.group << ": " << SystemErrorText(errno)
                << "\n";
            return false;
        }
        m_bUnixSocket = true;
    } else {
        const size_t iColon = address.rfind(':');
        if (iColon == std::string::npos || iColon == 0 || iColon + 1 == address.size()) {
            err << "lnkscan: --serve needs unix:PATH, HOST:PORT or systemd\n";
            return false;
        }
        std::string host = address.substr(0, iColon);
        const std::string port = address.substr(iColon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        addrinfo hints = {};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* pList = nullptr;
        const int nGai = getaddrinfo(host.c_str(), port.c_str(), &hints, &pList);
        if (nGai != 0) {
            err << "lnkscan: --serve " << address << ": " << gai_strerror(nGai) << "\n";
            return false;
        }
        std::unique_ptr<addrinfo, void (*)(addrinfo*)> list(pList, freeaddrinfo);
        if (!m_settings.bRemote && !IsLoopback(pList->ai_addr)) {
            err << "lnkscan: --serve " << address << " is not a loopback address (--listen-remote allows it)\n";
            return false;
        }
        m_listen = UniqueFd(socket(pList->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int nOn = 1;
        setsockopt(m_listen.get(), SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
        if (!m_listen || bind(m_listen.get(), pList->ai_addr, pList->ai_addrlen) != 0) {
            err << "lnkscan: cannot bind " << address << ": " << SystemErrorText(errno) << "\n";
            return false;
        }
    }
    if (listen(m_listen.get(), 128) != 0) {
        err << "lnkscan: cannot listen on " << address << ": " << SystemErrorText(errno) << "\n";
        return false;
    }
    if (!finalPath.empty() && finalPath != m_socketPath) {
        if (rename(m_socketPath.c_str(), finalPath.c_str()) != 0) {
            err << "lnkscan: cannot name the socket " << finalPath << ": " << SystemErrorText(errno) << "\n";
            return false;
        }
        m_socketPath = finalPath;
    }
    return true;
}

void Service::Accept() {
    const int fd = accept4(m_listen.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.insert(fd);
    }
    try {
        std::thread([this, fd] {
            {
                Connection connection(*this, fd, m_bUnixSocket);
                connection.Serve();
            }
            ConnectionEnded(fd);
        }).detach();
    } catch (...) {
        ConnectionEnded(fd);
    }
}

void Service::StopEverything() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_bStopping = true;
    for (int fd : m_connections)
        shutdown(fd, SHUT_RDWR);
    for (pid_t pid : m_children)
        kill(-pid, SIGKILL);
    m_cv.wait(lock, [&] { return m_connections.empty(); });
}

int Service::Run(std::ostream& err) {
    if (!MakeTempFolder(err) || !OpenScanFolders(err) || !Listen(err)) {
        if (!m_madeTempFolder.empty())
            rmdir(m_madeTempFolder.c_str());
        if (!m_socketPath.empty())
            unlink(m_socketPath.c_str());
        return 2;
    }
    int afdSignal[2];
    if (pipe2(afdSignal, O_CLOEXEC | O_NONBLOCK) != 0) {
        err << "lnkscan: no pipe: " << SystemErrorText(errno) << "\n";
        return 2;
    }
    const UniqueFd signalRead(afdSignal[0]), signalWrite(afdSignal[1]);
    g_signalFd = signalWrite.get();
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    for (;;) {
        bool bRoom;
        {
            // At the cap, the next client waits in the listen queue, not in memory of ours.
            std::unique_lock<std::mutex> lock(m_mutex);
            bRoom = m_cv.wait_for(lock, std::chrono::milliseconds(200),
                                  [&] { return m_connections.size() < m_settings.nMaxConnections; });
        }
        pollfd afd[2] = {{signalRead.get(), POLLIN, 0}, {m_listen.get(), POLLIN, 0}};
        const int n = poll(afd, bRoom ? 2 : 1, bRoom ? -1 : 0);
        if (n < 0 && errno != EINTR)
            break;
        if (afd[0].revents != 0)
            break;
        if (bRoom && afd[1].revents != 0)
            Accept();
    }
    m_listen = UniqueFd();
    if (!m_socketPath.empty())
        unlink(m_socketPath.c_str());
    StopEverything();
    if (!m_madeTempFolder.empty())
        rmdir(m_madeTempFolder.c_str());
    return 0;
}

}  // namespace

int Serve(const Options& options, const TrustedFolderSource& source, std::ostream& err) {
    Service service(options, source);
    return service.Run(err);
}
