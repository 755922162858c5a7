/*
 * Loads the FFmpeg, SDL and C libraries with dlopen at run time and fills the global function
 * tables in ff from them. FFLoader() gives one TFFmpegLoader; its public calls take a recursive
 * mutex and go through loadLocked and unloadLocked. Loading picks a path (explicit name, library
 * folder or system search), preloads earlier FFmpeg libraries from the same folder, resolves every
 * listed function, checks the version and only then marks the library resolved. Unloading clears
 * the table before the handle is closed. The codec lock and the helpers that turn user file names
 * into names the libraries open as local files live here too.
 */
#include "ffmpeg_loader.h"

#include "ffmpeg_api.h"
#include "media/log/ff_logger.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <QDir>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <thread>

namespace zelvo {

namespace ff {
// Tables filled by resolveTable and reset by clearTable; callers read them only after the loader
// reports the library loaded.
AvCodecApi avcodec;
AvDeviceApi avdevice;
AvFilterApi avfilter;
AvFormatApi avformat;
AvUtilApi avutil;
SwScaleApi swscale;
CrtApi crt;
SdlApi sdl;
SwResampleApi swresample;
} // namespace ff

namespace {

// Entries sit in enum order because loadLocked and preloadFolderDependencies index kTable directly
// by TLibraryIndex. Default names carry the header's major, pasted by QT_STRINGIFY, so a library
// of another major is not picked up by default.
const std::array<TLibraryItem, kLibraryCount> kTable = {{
    {libAVCodec, "avcodec", LIBAVCODEC_VERSION_MAJOR,
     "libavcodec.so." QT_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)},
    {libAVDevice, "avdevice", LIBAVDEVICE_VERSION_MAJOR,
     "libavdevice.so." QT_STRINGIFY(LIBAVDEVICE_VERSION_MAJOR)},
    {libAVFilter, "avfilter", LIBAVFILTER_VERSION_MAJOR,
     "libavfilter.so." QT_STRINGIFY(LIBAVFILTER_VERSION_MAJOR)},
    {libAVFormat, "avformat", LIBAVFORMAT_VERSION_MAJOR,
     "libavformat.so." QT_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)},
    {libAVUtil, "avutil", LIBAVUTIL_VERSION_MAJOR,
     "libavutil.so." QT_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)},
    {libSWScale, "swscale", LIBSWSCALE_VERSION_MAJOR,
     "libswscale.so." QT_STRINGIFY(LIBSWSCALE_VERSION_MAJOR)},
    {libCRT, "c", 6, "libc.so.6"},
    {libSDL, "SDL2-2.0", 0, "libSDL2-2.0.so.0"},
    {libSWResample, "swresample", LIBSWRESAMPLE_VERSION_MAJOR,
     "libswresample.so." QT_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)},
}};

// Order in which the FFmpeg libraries depend on each other; a library loaded from the
// library folder first gets the ones before it from the same folder.
constexpr TLibraryIndex kDependencyOrder[] = {libAVUtil,   libSWResample, libSWScale, libAVCodec,
                                              libAVFormat, libAVFilter,   libAVDevice};

// dlerror returns the pending message once and then clears it, so it may be null; the fallback
// keeps messages readable.
QString dlText()
{
    const char* e = dlerror();
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown error");
}

// Resolves every function of a list; returns the messages for the missing ones.
class Resolver {
public:
    Resolver(void* handle, QString fileName) : handle_(handle), fileName_(std::move(fileName)) {}

    // Clearing dlerror first makes the text read after a null dlsym belong to this lookup. A
    // missing name leaves the slot untouched and adds one line, so every missing function of a
    // library is reported together.
    template <typename Fn> void operator()(Fn& slot, const char* name)
    {
        dlerror();
        void* sym = dlsym(handle_, name);
        if (!sym) {
            errors.append(QStringLiteral("Load function %1@%2 error: %3")
                              .arg(QLatin1String(name), fileName_, dlText()));
            return;
        }
        slot = reinterpret_cast<Fn>(sym);
    }

    QStringList errors;

private:
    void* handle_;
    QString fileName_;
};

// Turns each entry of a function list into r(table.name, "name"), with table bound in the
// enclosing case.
#define ZELVO_RESOLVE(name) r(table.name, #name);

// libCRT has no function list here, so it never yields resolve errors.
QStringList resolveTable(TLibraryIndex index, void* handle, const QString& fileName)
{
    Resolver r(handle, fileName);
    switch (index) {
    case libAVCodec: {
        auto& table = ff::avcodec;
        ZELVO_AVCODEC_FUNCTIONS(ZELVO_RESOLVE) break;
    }
    case libAVDevice: {
        auto& table = ff::avdevice;
        ZELVO_AVDEVICE_FUNCTIONS(ZELVO_RESOLVE) break;
    }
    case libAVFilter: {
        auto& table = ff::avfilter;
        ZELVO_AVFILTER_FUNCTIONS(ZELVO_RESOLVE) break;
    }
    case libAVFormat: {
        auto& table = ff::avformat;
        ZELVO_AVFORMAT_FUNCTIONS(ZELVO_RESOLVE) break;
    }
    case libAVUtil: {
        auto& table = ff::avutil;
        ZELVO_AVUTIL_FUNCTIONS(ZELVO_RESOLVE) break;
    }
    case libSWScale: {
        auto& table = ff::swscale;
        ZELVO_SWSCALE_FUNCTIONS(ZELVO_RESOLVE) break;
    }
    case libCRT: break;
    case libSDL: {
        auto& table = ff::sdl;
        ZELVO_SDL_FUNCTIONS(ZELVO_RESOLVE) break;
    }
    case libSWResample: {
        auto& table = ff::swresample;
        ZELVO_SWRESAMPLE_FUNCTIONS(ZELVO_RESOLVE) break;
    }
    }
    return r.errors;
}

#undef ZELVO_RESOLVE

// Resets the table so no pointer into a closed library survives unloadLocked.
void clearTable(TLibraryIndex index)
{
    switch (index) {
    case libAVCodec: ff::avcodec = {}; break;
    case libAVDevice: ff::avdevice = {}; break;
    case libAVFilter: ff::avfilter = {}; break;
    case libAVFormat: ff::avformat = {}; break;
    case libAVUtil: ff::avutil = {}; break;
    case libSWScale: ff::swscale = {}; break;
    case libCRT: ff::crt = {}; break;
    case libSDL: ff::sdl = {}; break;
    case libSWResample: ff::swresample = {}; break;
    }
}

// The loaded library must be the generation the program was built for: same major,
// not older than the headers.
QString checkVersion(TLibraryIndex index, const QString& fileName)
{
    // The packed versions compare as major, minor, micro. With headers at 60.3.100, a library at
    // 60.31.102 passes, while 60.2.0 (older) and 61.0.100 (other major) are refused. SDL only has
    // to match the major; the C library is not checked.
    unsigned have = 0, need = 0;
    switch (index) {
    case libAVCodec:
        have = ff::avcodec.avcodec_version();
        need = LIBAVCODEC_VERSION_INT;
        break;
    case libAVDevice:
        have = ff::avdevice.avdevice_version();
        need = LIBAVDEVICE_VERSION_INT;
        break;
    case libAVFilter:
        have = ff::avfilter.avfilter_version();
        need = LIBAVFILTER_VERSION_INT;
        break;
    case libAVFormat:
        have = ff::avformat.avformat_version();
        need = LIBAVFORMAT_VERSION_INT;
        break;
    case libAVUtil:
        have = ff::avutil.avutil_version();
        need = LIBAVUTIL_VERSION_INT;
        break;
    case libSWScale:
        have = ff::swscale.swscale_version();
        need = LIBSWSCALE_VERSION_INT;
        break;
    case libSWResample:
        have = ff::swresample.swresample_version();
        need = LIBSWRESAMPLE_VERSION_INT;
        break;
    case libSDL: {
        SDL_version v;
        ff::sdl.SDL_GetVersion(&v);
        if (v.major == SDL_MAJOR_VERSION)
            return QString();
        return QStringLiteral("Library %1 is version %2.%3.%4; this program needs SDL %5.x")
            .arg(fileName)
            .arg(v.major)
            .arg(v.minor)
            .arg(v.patch)
            .arg(SDL_MAJOR_VERSION);
    }
    case libCRT: return QString();
    }
    if (AV_VERSION_MAJOR(have) == AV_VERSION_MAJOR(need) && have >= need)
        return QString();
    return QStringLiteral(
               "Library %1 is version %2.%3.%4; this program needs %5.%6.%7 or a later %5.x")
        .arg(fileName)
        .arg(AV_VERSION_MAJOR(have))
        .arg(AV_VERSION_MINOR(have))
        .arg(AV_VERSION_MICRO(have))
        .arg(AV_VERSION_MAJOR(need))
        .arg(AV_VERSION_MINOR(need))
        .arg(AV_VERSION_MICRO(need));
}

void requireNonEmpty(TLibrarySet set, const char* operation)
{
    // Only bits 0 to 8 count, so a set holding only higher bits, such as 1 << 12, throws like
    // zero.
    if ((set & ((TLibrarySet(1) << kLibraryCount) - 1)) == 0)
        throw EAssertionFailed(std::string(operation) + ": the library set is empty");
}

} // namespace

const std::array<TLibraryItem, kLibraryCount>& libraryTable()
{
    return kTable;
}

TFFmpegLoader& FFLoader()
{
    // Function-local static: built once, on first use.
    static TFFmpegLoader loader;
    return loader;
}

void TFFmpegLoader::SetLibraryPath(const QString& folder)
{
    std::lock_guard lock(mutex_);
    libraryPath_ = folder;
}

QString TFFmpegLoader::LibraryPath() const
{
    std::lock_guard lock(mutex_);
    return libraryPath_;
}

void TFFmpegLoader::SetFileName(TLibraryIndex index, const QString& fileName)
{
    std::lock_guard lock(mutex_);
    // Only read when the library has no handle, so it takes effect at the next load after an
    // unload.
    status_[index].fileName = fileName;
}

QString TFFmpegLoader::LastErrMsg() const
{
    std::lock_guard lock(mutex_);
    return lastErrMsg_;
}

QString TFFmpegLoader::LoadedPath(TLibraryIndex index) const
{
    std::lock_guard lock(mutex_);
    return status_[index].loadedPath;
}

bool TFFmpegLoader::LibLoaded(TLibraryIndex index) const
{
    std::lock_guard lock(mutex_);
    // A handle alone is not enough: resolved is set only after every function was found and the
    // version check passed.
    return status_[index].handle && status_[index].resolved;
}

bool TFFmpegLoader::LibsLoaded(TLibrarySet set) const
{
    requireNonEmpty(set, "LibsLoaded");
    std::lock_guard lock(mutex_);
    for (int i = 0; i < kLibraryCount; ++i) {
        if ((set & libBit(TLibraryIndex(i))) && !(status_[i].handle && status_[i].resolved))
            return false;
    }
    return true;
}

bool TFFmpegLoader::LoadLibs(TLibrarySet set)
{
    requireNonEmpty(set, "LoadLibs");
    std::lock_guard lock(mutex_);
    for (int i = 0; i < kLibraryCount; ++i) {
        // Stops at the first failure in index order, then unloads every library of the set,
        // including ones loaded before this call.
        if ((set & libBit(TLibraryIndex(i))) && !loadLocked(TLibraryIndex(i))) {
            // Keeps the first failure's message as the one reported.
            const QString first = lastErrMsg_;
            for (int j = 0; j < kLibraryCount; ++j) {
                if (set & libBit(TLibraryIndex(j)))
                    unloadLocked(TLibraryIndex(j));
            }
            lastErrMsg_ = first;
            return false;
        }
    }
    return true;
}

bool TFFmpegLoader::LoadLib(TLibraryIndex index)
{
    std::lock_guard lock(mutex_);
    return loadLocked(index);
}

// Opens the libraries before index in kDependencyOrder with RTLD_GLOBAL, so the dynamic linker
// takes them from this folder instead of searching the system. Loading avformat from a folder
// preloads avutil, swresample, swscale and avcodec. For libCRT and libSDL, which are not in the
// order, all seven are tried. Missing files are skipped, and a failed dlopen leaves the slot null.
void TFFmpegLoader::preloadFolderDependencies(TLibraryIndex index, const QString& folder)
{
    for (TLibraryIndex dep : kDependencyOrder) {
        if (dep == index)
            return;
        if (status_[dep].handle || dependencyHandles_[dep])
            continue;
        const QString path = folder + QLatin1String(kTable[dep].fileName);
        if (QFileInfo::exists(path))
            dependencyHandles_[dep] =
                dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_GLOBAL);
    }
}

bool TFFmpegLoader::loadLocked(TLibraryIndex index)
{
    Status& st = status_[index];
    const TLibraryItem& item = kTable[index];
    // A library that already has a handle skips straight to resolving.
    if (!st.handle) {
        const QString fileName =
            st.fileName.isEmpty() ? QString::fromLatin1(item.fileName) : st.fileName;
        QString folder;
        QString bare = fileName;
        // A name with a slash brings its own folder; only a bare name uses libraryPath_, given a
        // trailing slash.
        const int slash = fileName.lastIndexOf(QLatin1Char('/'));
        if (slash >= 0) {
            folder = fileName.left(slash + 1);
            bare = fileName.mid(slash + 1);
        } else if (!libraryPath_.isEmpty()) {
            folder = libraryPath_;
            if (!folder.endsWith(QLatin1Char('/')))
                folder += QLatin1Char('/');
        }
        QString path = bare;
        // With an explicit folder the path is used even when the file is missing, so dlopen
        // reports that path. A bare name not found in libraryPath_ falls back to the system
        // search: with "/opt/ff" lacking the file, dlopen gets the bare name alone.
        if (!folder.isEmpty() && (QFileInfo::exists(folder + bare) || slash >= 0)) {
            path = folder + bare;
            preloadFolderDependencies(index, folder);
        }
        dlerror();
        // Lazy binding, as the dynamic linker does for linked libraries: binding every
        // symbol of the libraries' many dependencies up front made loading a quarter slower.
        st.handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY | RTLD_LOCAL);
        if (!st.handle) {
            lastErrMsg_ = QStringLiteral("Load library %1 error: %2").arg(path, dlText());
            return false;
        }
        st.loadedPath = path;
    }
    if (!st.resolved) {
        // Resolve errors show the file name only; the version message gets the full path.
        const QString shownName = QFileInfo(st.loadedPath).fileName();
        QStringList errors = resolveTable(index, st.handle, shownName);
        // The version functions are called through the freshly resolved table, so the check runs
        // only when nothing is missing.
        if (errors.isEmpty()) {
            const QString mismatch = checkVersion(index, st.loadedPath);
            if (!mismatch.isEmpty())
                errors.append(mismatch);
        }
        if (!errors.isEmpty()) {
            lastErrMsg_ = errors.join(QLatin1Char('\n'));
            // Failure closes the handle and clears the table, so the next attempt starts from a
            // fresh dlopen with the current name and path.
            unloadLocked(index);
            return false;
        }
        st.resolved = true;
        // Registration and logger hooking run once per successful resolution, after resolved is
        // set.
        if (index == libAVDevice)
            ff::avdevice.avdevice_register_all();
        if (index == libAVUtil && InstallLogger)
            FFLogger().HookLibraryLog();
    }
    return true;
}

void TFFmpegLoader::UnloadLib(TLibraryIndex index)
{
    std::lock_guard lock(mutex_);
    unloadLocked(index);
}

void TFFmpegLoader::UnloadLibs(TLibrarySet set)
{
    requireNonEmpty(set, "UnloadLibs");
    std::lock_guard lock(mutex_);
    for (int i = 0; i < kLibraryCount; ++i) {
        if (set & libBit(TLibraryIndex(i)))
            unloadLocked(TLibraryIndex(i));
    }
}

void TFFmpegLoader::unloadLocked(TLibraryIndex index)
{
    Status& st = status_[index];
    // The hook exists only for a resolved avutil; unhooking runs while its table and handle are
    // still valid.
    if (index == libAVUtil && st.resolved)
        FFLogger().UnhookLibraryLog();
    clearTable(index);
    st.resolved = false;
    if (st.handle) {
        dlclose(st.handle);
        st.handle = nullptr;
    }
    st.loadedPath.clear();
    // This slot holds a copy preloaded as a dependency of another library; it is closed together
    // with this library's own handle.
    if (dependencyHandles_[index]) {
        dlclose(dependencyHandles_[index]);
        dependencyHandles_[index] = nullptr;
    }
}

TCodecLock& CodecLock()
{
    static TCodecLock lock;
    return lock;
}

void TCodecLock::lock()
{
    // Without an application object, or off the main thread, the lock simply blocks.
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        mutex_.lock();
        return;
    }
    // On the main thread it polls: each round processes events for up to 5 ms, then sleeps 1 ms,
    // so events the lock holder waits for still get handled.
    while (!mutex_.try_lock()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QByteArray ToLibraryName(const QString& name)
{
    return name.toUtf8();
}

QString FromLibraryName(const QByteArray& name)
{
    static const QByteArray prefix("unicode:utf8:");
    // The prefix is 13 bytes, so at least one byte must follow it; "unicode:utf8:" alone decodes
    // as itself.
    if (name.size() >= 14 && name.startsWith(prefix))
        return QString::fromUtf8(name.mid(prefix.size()));
    return QString::fromUtf8(name);
}

namespace {

// The path as the system resolves it, without cleaning "..": a relative name is taken
// from the current folder.
QByteArray absoluteLocalPath(const QString& name)
{
    // An empty name stays empty. A relative one is joined to the current folder as is:
    // "a/../b.mp4" from /home/u gives "/home/u/a/../b.mp4".
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return ToLibraryName(name);
    QString folder = QDir::currentPath();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return ToLibraryName(folder + name);
}

const QByteArray kFilePrefix("file:");

} // namespace

QByteArray ToLocalLibraryName(const QString& name)
{
    return kFilePrefix + absoluteLocalPath(name);
}

QString FromLocalLibraryName(const QByteArray& name)
{
    // Strips only one leading "file:": "file:/x/Re:Zero.mp4" gives "/x/Re:Zero.mp4".
    return FromLibraryName(name.startsWith(kFilePrefix) ? name.mid(kFilePrefix.size()) : name);
}

// An overwrite flag of 0 leaves any SVT_LOG the user already set.
void QuietLibraryBanners()
{
    ::setenv("SVT_LOG", "1", 0); // 1: errors only
}

void RestrictToLocalFiles(AVDictionary** options)
{
    // Replaces any earlier protocol_whitelist entry in the options.
    ff::avutil.av_dict_set(options, "protocol_whitelist", "file", 0);
}

QString LocalInputRefusal(const QString& name)
{
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes. A failed stat returns empty
    // and leaves the reason to the open.
    if (name.isEmpty() || ::stat(absoluteLocalPath(name).constData(), &st) != 0)
        return QString();
    if (S_ISDIR(st.st_mode))
        return QString::fromLatin1(strerrordesc_np(EISDIR));
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("not a regular file");
    return QString();
}

} // namespace zelvo
