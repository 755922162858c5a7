#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <mutex>
#include <stdexcept>

struct AVDictionary;

namespace zelvo {

// Indexes of the library table, in its fixed order.
enum TLibraryIndex : int {
    libAVCodec = 0,
    libAVDevice = 1,
    libAVFilter = 2,
    libAVFormat = 3,
    libAVUtil = 4,
    libSWScale = 5,
    libCRT = 6,
    libSDL = 7,
    libSWResample = 8,
};
inline constexpr int kLibraryCount = 9;

// A bit set over the library indexes.
using TLibrarySet = std::uint32_t;
constexpr TLibrarySet libBit(TLibraryIndex i)
{
    return TLibrarySet(1) << i;
}

// The filter library and its many dependencies take about as long to load as all the
// others together; conversions load it only when a job uses filters (LoadLib(libAVFilter)).
inline constexpr TLibrarySet TranscoderLibraries =
    libBit(libAVCodec) | libBit(libAVFormat) | libBit(libAVUtil) | libBit(libSWScale) |
    libBit(libCRT) | libBit(libSWResample);
inline constexpr TLibrarySet PlayerLibraries =
    TranscoderLibraries | libBit(libAVFilter) | libBit(libSDL);

struct TLibraryItem {
    TLibraryIndex index;
    const char* baseName;
    int version;          // major of the shared object name; -1 for none
    const char* fileName; // default file name
};

// The table, in index order.
const std::array<TLibraryItem, kLibraryCount>& libraryTable();

// Loads the media libraries at run time and fills their function tables. One instance
// per process (FFLoader()); used from the main thread before and after media work.
class TFFmpegLoader {
public:
    void SetLibraryPath(const QString& folder);
    QString LibraryPath() const;
    // An explicit file name (absolute, or relative to LibraryPath) for one library.
    void SetFileName(TLibraryIndex index, const QString& fileName);

    bool LoadLibs(TLibrarySet set);
    bool LibsLoaded(TLibrarySet set) const;
    bool LoadLib(TLibraryIndex index);
    bool LibLoaded(TLibraryIndex index) const;
    void UnloadLib(TLibraryIndex index);
    void UnloadLibs(TLibrarySet set);

    QString LastErrMsg() const;

    // The path a library was actually loaded from, empty when it is not loaded.
    QString LoadedPath(TLibraryIndex index) const;

    // Whether loading avutil installs the logger's call-back (on by default).
    bool InstallLogger = true;

private:
    struct Status {
        QString fileName; // explicit override
        void* handle = nullptr;
        bool resolved = false;
        QString loadedPath;
    };
    bool loadLocked(TLibraryIndex index);
    void unloadLocked(TLibraryIndex index);
    void preloadFolderDependencies(TLibraryIndex index, const QString& folder);

    mutable std::recursive_mutex mutex_;
    QString libraryPath_;
    QString lastErrMsg_;
    std::array<Status, kLibraryCount> status_;
    std::array<void*, kLibraryCount> dependencyHandles_{};
};

TFFmpegLoader& FFLoader();

// Raised for calls the loader and logger refuse outright (empty library sets, hooks
// whose library functions are missing).
class EAssertionFailed : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The process-wide lock around opening and closing codecs and reading stream
// information. Taken from the main thread it keeps processing events while it waits,
// so a worker that holds it and waits for the main thread can finish.
class TCodecLock {
public:
    void lock();
    void unlock() { mutex_.unlock(); }
    bool try_lock() { return mutex_.try_lock(); }

private:
    std::mutex mutex_;
};

TCodecLock& CodecLock();

// File names reach the libraries as UTF-8 bytes. FromLibraryName still decodes the
// "unicode:utf8:" form of older stored names.
QByteArray ToLibraryName(const QString& name);
QString FromLibraryName(const QByteArray& name);

// A name the user gave for a local file, in the form the libraries open as exactly that
// file: "file:" and the absolute path, taken literally by the file protocol. Without it
// "concat:a|b.mp4", "http://..." or a relative "Re:Zero.mp4" would pick a protocol.
// An empty name gives "file:" alone, which fails as a missing file.
QByteArray ToLocalLibraryName(const QString& name);
// The user's file back from a name the libraries hold: the local form loses its "file:"
// (and is absolute); any other name decodes as FromLibraryName.
QString FromLocalLibraryName(const QByteArray& name);
// Lets an open, and every file the container then opens itself, use only the file
// protocol: sets "protocol_whitelist"="file" in the options of avformat_open_input or
// avio_open2. The avutil table must be loaded.
void RestrictToLocalFiles(AVDictionary** options);
// Keeps encoders that print straight to the terminal (SVT-AV1's banner and settings on
// every open) to their errors, unless the user's environment asks otherwise. Call before
// any thread starts: it changes the environment.
void QuietLibraryBanners();
// Why a local name cannot be opened for reading, found without opening it (a FIFO would
// block until a writer comes): "Is a directory", or "not a regular file" for devices,
// FIFOs and sockets. Empty for a regular file and for a name that cannot be examined
// (missing, no permission): opening it then gives the reason.
QString LocalInputRefusal(const QString& name);

} // namespace zelvo
