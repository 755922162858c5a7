/*
 * Loads video hook modules as shared libraries, configures each one with its argument list, and
 * runs every hook's Process over a frame in the order the hooks were added. loadModule keeps one
 * handle per path for the whole process, guarded by a mutex. Adding the same module again reuses
 * its handle, while each Add gets its own context from Configure. Release calls each hook's
 * optional Release and empties the list, but the libraries stay loaded.
 */
#include "video_hook_modules.h"

#include "media/loader/ffmpeg_api.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <dlfcn.h>

#include <mutex>

namespace zelvo {
namespace {

struct LoadedModule {
    void* handle = nullptr;
};

// Process-wide: a module stays loaded once loaded, like the libraries it may use.
std::mutex modulesMutex;
// As a function-local static, the map exists on first use whatever the static initialisation
// order; loadModule accesses it under modulesMutex.
QHash<QString, LoadedModule>& modules()
{
    static QHash<QString, LoadedModule> m;
    return m;
}

// Messages are dropped when FFmpeg's log function has not been resolved.
void libraryError(const char* format, const QByteArray& arg)
{
    if (ff::avutil.av_log)
        ff::avutil.av_log(nullptr, AV_LOG_ERROR, format, arg.constData());
}

void* loadModule(const QString& path)
{
    std::lock_guard lock(modulesMutex);
    auto it = modules().find(path);
    if (it != modules().end())
        return it->handle;
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
    // than on the first frame; RTLD_LOCAL keeps the module's symbols private.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        libraryError("%s\n", QByteArray(e ? e : "cannot load module"));
        return nullptr;
    }
    modules().insert(path, {handle});
    return handle;
}

} // namespace

bool TVideoHookList::Add(const QString& value)
{
    // With a '|', empty fields are kept and arguments may contain spaces; otherwise spaces
    // separate the pieces and empty ones are dropped. For example, "blur.so 3" gives [blur.so, 3].
    QStringList parts = value.contains(QLatin1Char('|'))
                            ? value.split(QLatin1Char('|'))
                            : value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The path counts as one of the 254 pieces kept.
    if (parts.size() > 254)
        parts = parts.mid(0, 254);
    if (parts.isEmpty() || parts.front().isEmpty())
        return false;
    const QString path = parts.front();
    const QByteArray pathBytes = QFile::encodeName(path);
    void* handle = loadModule(path);
    if (!handle)
        return false;

    TVideoHook hook;
    hook.path = path;
    hook.process = reinterpret_cast<TVHookProcess>(dlsym(handle, "Process"));
    hook.release = reinterpret_cast<TVHookRelease>(dlsym(handle, "Release"));
    auto configure = reinterpret_cast<TVHookConfigure>(dlsym(handle, "Configure"));
    if (!hook.process) {
        libraryError("Failed to find Process entrypoint in %s\n", pathBytes);
        return false;
    }
    // Extra arguments require Configure; a module without it is accepted only when given the bare
    // path.
    if (parts.size() > 1 && !configure) {
        libraryError("Failed to find Configure entrypoint in %s\n", pathBytes);
        return false;
    }
    if (configure) {
        // argv points into args, so args must outlive the call; argv[0] is the path, and the array
        // ends with a null after argc entries.
        std::vector<QByteArray> args;
        for (const QString& p : parts)
            args.push_back(p.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (configure(&hook.context, int(args.size()), argv.data()) != 0) {
            libraryError("Failed to Configure %s\n", pathBytes);
            return false;
        }
    }
    hooks_.push_back(hook);
    return true;
}

void TVideoHookList::Process(uint8_t* data[4], int linesize[4], int pixelFormat, int width,
                             int height, int64_t pts) const
{
    for (const TVideoHook& h : hooks_)
        h.process(h.context, data, linesize, pixelFormat, width, height, pts);
}

void TVideoHookList::Release()
{
    for (const TVideoHook& h : hooks_) {
        if (h.release)
            h.release(h.context);
    }
    hooks_.clear();
}

} // namespace zelvo
