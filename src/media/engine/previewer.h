#pragma once

#include <cstdint>
#include <memory>

namespace zelvo {

class TBitmap;
class PreviewWindow;

// The engine's own preview window: a small always-on-top window showing the picture
// being encoded. Callable from a worker; all window work runs in the main thread.
class TPreviewer {
public:
    TPreviewer();
    ~TPreviewer(); // destroys the window in the main thread
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // Shows the picture with its position as the caption; false once the user closed the
    // window (or when there is no window system).
    bool Show(const TBitmap& bitmap, int frameNumber, std::int64_t ptsMicroseconds);

    // For tests: close the window as the user would.
    void CloseByUser();
    bool IsVisible() const;

private:
    PreviewWindow* window_ = nullptr; // lives in the main thread
    bool closed_ = false;
};

} // namespace zelvo
