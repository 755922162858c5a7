#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

struct AVIOContext;

namespace zelvo {

// A local file read through the libraries' I/O layer without their protocols: the name
// is always a plain file, whatever it looks like ("a:b.mp4", "concat:..."). The file can
// be let go (Park) while its reader waits its turn and is opened again on the next read,
// at the same place, behind the same I/O context (demuxers keep pointers to it).
class TReopenableFile {
public:
    ~TReopenableFile();
    TReopenableFile(const TReopenableFile&) = delete;
    TReopenableFile& operator=(const TReopenableFile&) = delete;

    // Null with a library error code (AVERROR) when the file cannot be opened.
    static std::unique_ptr<TReopenableFile> Open(const QString& path, int& error);

    AVIOContext* Context() const { return context_; }
    void Park();
    bool Parked() const { return fd_ < 0; }

private:
    TReopenableFile() = default;
    static int read(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t seek(void* opaque, std::int64_t offset, int whence);
    int ensureOpen();

    QByteArray path_;
    int fd_ = -1;
    std::int64_t position_ = 0;
    AVIOContext* context_ = nullptr;
};

} // namespace zelvo
