/*
 * Keeps, for each task index, the planned naming and the open, flock-locked temporary file that
 * holds its final name, all under lock_. Calls go plan, then reserve on the task's worker, then
 * commit or discard. clear and the destructor release every entry and remove its temporary file.
 * reserve creates the temporary so that it never appears under its name unlocked, and commit moves
 * it to a final name without replacing any file. release closes the descriptor, which drops the
 * lock. A temporary whose lock can be taken is held by nobody, and removeIfLeftover removes it
 * when a name is contended and when a folder is swept.
 */
#include "output_reservations.h"

#include "output_naming.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo {

namespace {

const QString kMark = QStringLiteral(".zelvo-part");
// Upper bound on the naming-rule number, shared by reserve and commit.
constexpr int kMostNames = 100000;

QByteArray local(const QString& path)
{
    return QFile::encodeName(path);
}

// Anything at the name counts, a symbolic link whose target is missing included.
bool present(const QString& path)
{
    struct stat st {};
    return ::lstat(local(path).constData(), &st) == 0;
}

bool sameFile(int fd, const QString& path)
{
    // Same device and inode means the name still leads to the file the descriptor has open. The
    // result is false once that file was removed or replaced.
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(local(path).constData(), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A temporary file that no running job holds locked: removed. True when the name is free
// afterwards.
bool removeIfLeftover(const QString& path)
{
    // O_NOFOLLOW makes a symbolic link at the name fail to open. Only ENOENT counts as free, so a
    // link, or a file that cannot be opened, is never removed.
    const int fd = ::open(local(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT;
    bool freed = false;
    // The lock succeeds only when no descriptor holds it. sameFile then confirms the name was not
    // removed and made again between open and flock, so only the locked file is unlinked.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path))
        freed = ::unlink(local(path).constData()) == 0;
    ::close(fd);
    return freed;
}

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

TOutputReservations::~TOutputReservations()
{
    clear();
}

void TOutputReservations::clear()
{
    std::lock_guard guard(lock_);
    for (auto& [task, e] : entries_)
        release(e, true);
    entries_.clear();
}

void TOutputReservations::plan(int taskIndex, const QString& folder, const QString& sourcePath,
                               const QString& suffix)
{
    Entry e;
    e.folder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    e.base = outputBaseName(sourcePath);
    e.suffix = suffix;
    std::lock_guard guard(lock_);
    // operator[] makes an empty entry when none exists, and releasing it does nothing. An earlier
    // reservation of the task is dropped along with its file.
    release(entries_[taskIndex], true);
    entries_[taskIndex] = e;
}

QString TOutputReservations::temporaryName(const QString& finalPath, const QString& suffix)
{
    const QFileInfo info(finalPath);
    // "/out/clip_(new).mp4" with ".mp4" gives "/out/.clip_(new).mp4.zelvo-part.mp4".
    return info.path() + QStringLiteral("/.") + info.fileName() + kMark + suffix;
}

bool TOutputReservations::isTemporaryName(const QString& fileName)
{
    // Also matches a staging name with a process number appended, such as
    // ".clip_(new).mp4.zelvo-part.mp4.4242".
    return fileName.startsWith(QLatin1Char('.')) && fileName.contains(kMark + QLatin1Char('.'));
}

QString TOutputReservations::reserve(int taskIndex)
{
    std::lock_guard guard(lock_);
    const auto it = entries_.find(taskIndex);
    if (it == entries_.end())
        throw std::runtime_error("no output planned for this task");
    Entry& e = it->second;
    // A repeated reserve for the task first gives up its earlier temporary, so that name can be
    // taken again.
    release(e, true);
    for (int n = 0; n < kMostNames; ++n) {
        const QString final = outputNameCandidate(e.folder, e.base, e.suffix, n);
        if (present(final))
            continue;
        const QString temporary = temporaryName(final, e.suffix);
        // The file appears under its name already locked, so nobody can take it for a
        // leftover in between: made and locked without a name (or, where the file system
        // cannot, under a name of this process), then linked, which never replaces.
        auto create = [&temporary](int& code) {
            const QByteArray target = local(temporary);
            const QByteArray dir = local(QFileInfo(temporary).path());
            // O_TMPFILE makes a nameless file in the folder. Linking /proc/self/fd/N gives it the
            // temporary name, and the link fails with EEXIST when that name exists.
            int fd = ::open(dir.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::flock(fd, LOCK_EX | LOCK_NB); // nobody else can reach an unnamed file
                const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
                if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target.constData(),
                             AT_SYMLINK_FOLLOW) == 0) {
                    code = 0;
                    return fd;
                }
                code = errno;
                ::close(fd);
                // ENOENT, EXDEV and EPERM mean this way of naming is unavailable here, so the
                // named staging below is tried. Any other failure, EEXIST included, goes to the
                // caller. A failed O_TMPFILE open also falls through to the staging.
                if (code != ENOENT && code != EXDEV && code != EPERM)
                    return -1;
            }
            // The staging name matches the leftover pattern, so another converter's sweep
            // may remove it before this one locks it: then it is made again.
            const QString own = temporary + QStringLiteral(".%1").arg(::getpid());
            const QByteArray ownName = local(own);
            for (int attempt = 0; attempt < 100; ++attempt) {
                ::unlink(ownName.constData());
                fd = ::open(ownName.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
                if (fd < 0) {
                    code = errno;
                    return -1;
                }
                // If the file is not locked, or the name no longer leads to it (it was swept
                // between open and flock), it is closed and made again.
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(fd, own)) {
                    ::close(fd);
                    continue;
                }
                // link fails with EEXIST when the temporary name is taken. The staging name goes
                // either way, leaving the file only under the temporary name.
                const bool linked = ::link(ownName.constData(), target.constData()) == 0;
                code = linked ? 0 : errno;
                ::unlink(ownName.constData());
                if (linked)
                    return fd;
                ::close(fd);
                // ENOENT means the staging file was swept before the link, so it is made again.
                if (code != ENOENT)
                    return -1;
            }
            code = EBUSY;
            return -1;
        };
        int code = 0;
        int fd = create(code);
        // EEXIST means a temporary of this name exists. When it is an unlocked leftover, it is
        // removed and creation is tried once more.
        if (fd < 0 && code == EEXIST && removeIfLeftover(temporary))
            fd = create(code);
        if (fd < 0) {
            if (code == EEXIST)
                continue; // another job holds this name
            throw std::runtime_error(
                (temporary + QStringLiteral(": ") + systemError(code)).toStdString());
        }
        if (present(final)) { // written there meanwhile by someone who does not reserve
            ::unlink(local(temporary).constData());
            ::close(fd);
            continue;
        }
        e.final = final;
        e.temporary = temporary;
        // commit starts its search from this number.
        e.next = n;
        e.fd = fd;
        return temporary;
    }
    throw std::runtime_error(
        (e.folder + QStringLiteral(": no free output name")).toStdString());
}

QString TOutputReservations::commit(int taskIndex, QString* error)
{
    std::lock_guard guard(lock_);
    const auto it = entries_.find(taskIndex);
    auto failed = [&](const QString& why) {
        if (error)
            *error = why;
        return QString();
    };
    // There is no entry, reserve never ran, or the entry was already released.
    if (it == entries_.end() || it->second.fd < 0)
        return failed(QStringLiteral("the output was never created"));
    Entry& e = it->second;
    // The temporary name no longer leads to the written file. It is released without unlinking,
    // since the name may now hold another file.
    if (!sameFile(e.fd, e.temporary)) {
        release(e, false);
        return failed(QStringLiteral("the output was not written"));
    }
    // The first pass tries the reserved name. Later numbers skip names whose temporary exists,
    // because another job holds them.
    for (int n = e.next; n < kMostNames; ++n) {
        const QString final = outputNameCandidate(e.folder, e.base, e.suffix, n);
        // Another job's reservation keeps its name even before its file is there.
        if (n != e.next && present(temporaryName(final, e.suffix)))
            continue;
        const QByteArray from = local(e.temporary), to = local(final);
        // RENAME_NOREPLACE fails with EEXIST when the final name exists, and the loop moves on to
        // the next number.
        int done = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                               RENAME_NOREPLACE);
        if (done != 0 && errno == EINVAL) { // no such rename here: a new link never replaces
            done = ::link(from.constData(), to.constData());
            if (done == 0)
                ::unlink(from.constData());
        }
        if (done == 0) {
            e.final = final;
            // The temporary is cleared first, so release only closes the descriptor (dropping the
            // lock) and unlinks nothing.
            e.temporary.clear();
            release(e, false);
            return final;
        }
        // Only a taken name moves the loop on. Any other error ends the commit, and the entry
        // keeps its locked temporary.
        if (errno != EEXIST)
            return failed(final + QStringLiteral(": ") + systemError(errno));
    }
    return failed(e.folder + QStringLiteral(": no free output name"));
}

void TOutputReservations::discard(int taskIndex)
{
    std::lock_guard guard(lock_);
    const auto it = entries_.find(taskIndex);
    // The entry stays with its plan, so a later reserve for the task starts over.
    if (it != entries_.end())
        release(it->second, true);
}

void TOutputReservations::release(Entry& e, bool removeFile)
{
    if (e.fd >= 0) {
        // The file is unlinked only while the name still leads to this entry's file.
        if (removeFile && !e.temporary.isEmpty() && sameFile(e.fd, e.temporary))
            ::unlink(local(e.temporary).constData());
        ::close(e.fd);
    }
    e.fd = -1;
    e.temporary.clear();
}

void TOutputReservations::removeLeftovers(const QString& folder)
{
    // Hidden is needed because every temporary name starts with a dot.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        if (isTemporaryName(name))
            removeIfLeftover(QDir(folder).filePath(name));
}

} // namespace zelvo
