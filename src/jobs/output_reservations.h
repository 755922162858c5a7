#pragma once

#include <QString>

#include <map>
#include <mutex>

namespace zelvo {

// Where the outputs of one batch are written. A job writes under a hidden temporary name
// beside its final one (".<final name>.zelvo-part.<ext>") and the file takes the final
// name only when the job finished well, so a stopped, failed or killed job never leaves a
// file under a final name. The temporary file is created exclusively and locked while the
// job runs: it reserves the final name against other jobs, windows and converters
// writing into the same folder, which then take the next name of the naming rule; a
// temporary file nobody holds is a leftover of a run that was killed.
class TOutputReservations {
public:
    ~TOutputReservations();

    void clear();
    // The job of the task is named from this source into this folder with this suffix
    // (".mp4"); nothing is created yet.
    void plan(int taskIndex, const QString& folder, const QString& sourcePath,
              const QString& suffix);
    // When the task starts (on its worker): reserves the first free final name from the
    // planned one on and returns the temporary file to write into. Throws
    // std::runtime_error when no file can be created in the folder.
    QString reserve(int taskIndex);
    // The job finished well: its file takes its final name, or the next free one when
    // that was taken meanwhile. Returns the final path, or an empty text with the reason.
    QString commit(int taskIndex, QString* error = nullptr);
    // The job did not finish well: its temporary file goes.
    void discard(int taskIndex);

    static QString temporaryName(const QString& finalPath, const QString& suffix);
    static bool isTemporaryName(const QString& fileName);
    // Removes the temporary files in the folder that no running job holds.
    static void removeLeftovers(const QString& folder);

private:
    struct Entry {
        QString folder, base, suffix;
        QString temporary, final;
        int next = 0; // naming-rule number of the final name
        int fd = -1;  // keeps the temporary file locked
    };
    void release(Entry& e, bool removeFile);

    mutable std::mutex lock_; // guards entries_
    std::map<int, Entry> entries_;
};

} // namespace zelvo
