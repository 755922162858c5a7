/*
 * Lets the media libraries read one local file through a custom I/O context, using pread at a
 * position the object tracks itself. Because of that, Park can close the descriptor and the next
 * read or size query reopens it without the reader noticing. Open builds the object and opens the
 * file once so errors show up early. It then wires read and seek in as callbacks, with the object
 * as the opaque pointer and no write callback. The destructor frees the context's buffer and the
 * context before closing the descriptor.
 */
#include "reopenable_file.h"

#include "media/loader/ffmpeg_api.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo {

using namespace ff;

namespace {
// The I/O buffer's size. Once handed over, the buffer belongs to the context and is freed through
// context_->buffer, where the context keeps it.
constexpr int kBufferSize = 64 * 1024;
}

std::unique_ptr<TReopenableFile> TReopenableFile::Open(const QString& path, int& error)
{
    std::unique_ptr<TReopenableFile> file(new TReopenableFile);
    file->path_ = QFile::encodeName(path);
    // Opening here rather than on the first read makes a missing, directory or non-regular path
    // fail Open itself, with its AVERROR code left in error.
    error = file->ensureOpen();
    if (error < 0)
        return nullptr;
    auto* buffer = static_cast<unsigned char*>(avutil.av_malloc(kBufferSize));
    if (!buffer) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    file->context_ = avformat.avio_alloc_context(buffer, kBufferSize, 0, file.get(), &read,
                                                 nullptr, &seek);
    if (!file->context_) {
        avutil.av_free(buffer);
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    return file;
}

TReopenableFile::~TReopenableFile()
{
    if (context_) {
        // The buffer is freed on its own because avio_context_free releases only the context.
        avutil.av_freep(&context_->buffer);
        avformat.avio_context_free(&context_);
    }
    Park();
}

void TReopenableFile::Park()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int TReopenableFile::ensureOpen()
{
    if (fd_ >= 0)
        return 0;
    // Non-blocking so that a FIFO put in the file's place cannot hang the reader.
    const int fd = ::open(path_.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return AVERROR(errno);
    struct stat st {};
    // If fstat fails, st stays zeroed, so this path reports EINVAL rather than EISDIR.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int code = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return AVERROR(code);
    }
    fd_ = fd;
    return 0;
}

int TReopenableFile::read(void* opaque, std::uint8_t* buffer, int size)
{
    auto* self = static_cast<TReopenableFile*>(opaque);
    if (const int opened = self->ensureOpen(); opened < 0)
        return opened;
    ssize_t n;
    do {
        // pread at the tracked position rather than read means a reopened descriptor, whose own
        // offset starts at zero, still continues where the last read stopped. Interrupted calls
        // are retried.
        n = ::pread(self->fd_, buffer, size_t(size), self->position_);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return AVERROR(errno);
    if (n == 0)
        return AVERROR_EOF;
    self->position_ += n;
    return int(n);
}

std::int64_t TReopenableFile::seek(void* opaque, std::int64_t offset, int whence)
{
    auto* self = static_cast<TReopenableFile*>(opaque);
    const int mode = whence & ~AVSEEK_FORCE;
    // Only these two modes need the file's size, so only they may reopen a parked file; SEEK_SET
    // and SEEK_CUR just move position_. Example: offset -100 with SEEK_END on a 1000-byte file
    // gives 900.
    if (mode == AVSEEK_SIZE || mode == SEEK_END) {
        if (const int opened = self->ensureOpen(); opened < 0)
            return opened;
        struct stat st {};
        if (::fstat(self->fd_, &st) != 0)
            return AVERROR(errno);
        if (mode == AVSEEK_SIZE)
            return st.st_size;
        offset += st.st_size;
    } else if (mode == SEEK_CUR) {
        offset += self->position_;
    } else if (mode != SEEK_SET) {
        return AVERROR(EINVAL);
    }
    if (offset < 0)
        return AVERROR(EINVAL);
    self->position_ = offset;
    return offset;
}

} // namespace zelvo
