#pragma once

#include <QImage>

#include <mutex>

namespace zelvo {

// A 24-bit picture with row access and a canvas lock: whoever draws on it or reads
// it from another thread holds canvasLock.
class TBitmap {
public:
    TBitmap() = default;
    TBitmap(int width, int height) : image(width, height, QImage::Format_BGR888) {}

    int width() const { return image.width(); }
    int height() const { return image.height(); }
    uchar* scanLine(int row) { return image.scanLine(row); }
    void setSize(int width, int height)
    {
        if (image.width() != width || image.height() != height)
            image = QImage(width, height, QImage::Format_BGR888);
    }

    QImage image; // guarded by canvasLock
    mutable std::mutex canvasLock;
};

} // namespace zelvo
