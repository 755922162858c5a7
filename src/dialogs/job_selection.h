#pragma once

#include <QString>

#include <functional>

namespace zelvo {

struct TlvFilesRecord;

// What the trim, crop and watermark dialogs reach of the main window's file list.
struct TJobSelection {
    // The job of the first selected row. With rows but none selected, the first row is
    // selected first; nullptr when the list is empty.
    std::function<TlvFilesRecord*()> job;
    // Writes a text into a column of that row (the trim dialog shows the trimmed length).
    std::function<void(int column, const QString& text)> setRowText;
};

} // namespace zelvo
