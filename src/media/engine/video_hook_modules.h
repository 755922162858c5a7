#pragma once

// Frame-hook modules: shared objects exporting
//   int  Configure(void** context, int argc, char** argv);   optional
//   void Process(void* context, uint8_t* data[4], int linesize[4], int pixelFormat,
//                int width, int height, int64_t ptsMicroseconds); required
//   void Release(void* context);                              optional
// A module file is loaded once per path for the whole process.

#include <QString>

#include <cstdint>
#include <vector>

namespace zelvo {

using TVHookConfigure = int (*)(void** context, int argc, char** argv);
using TVHookProcess = void (*)(void* context, uint8_t* data[4], int linesize[4], int pixelFormat,
                               int width, int height, int64_t pts);
using TVHookRelease = void (*)(void* context);

struct TVideoHook {
    QString path;
    void* context = nullptr;
    TVHookProcess process = nullptr;
    TVHookRelease release = nullptr;
};

// The modules of one task, in the order they were added.
class TVideoHookList {
public:
    TVideoHookList() = default;
    ~TVideoHookList() { Release(); }
    TVideoHookList(const TVideoHookList&) = delete;
    TVideoHookList& operator=(const TVideoHookList&) = delete;

    // value: the module path followed by its arguments, separated by "|" when the value
    // holds one, else by spaces. False (with the reason in the log) when it cannot be added.
    bool Add(const QString& value);
    void Process(uint8_t* data[4], int linesize[4], int pixelFormat, int width, int height,
                 int64_t pts) const;
    // Calls each module's Release and empties the list.
    void Release();
    bool empty() const { return hooks_.empty(); }

private:
    std::vector<TVideoHook> hooks_;
};

} // namespace zelvo
