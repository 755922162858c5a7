#pragma once

#include "lv_files_record.h"

#include <QTreeWidgetItem>

namespace zelvo {

// One row of the file list; the row owns its job, so removing the row frees it.
class TJobItem : public QTreeWidgetItem {
public:
    static constexpr int kType = QTreeWidgetItem::UserType + 10;

    explicit TJobItem(TlvFilesRecord record) : QTreeWidgetItem(kType), Record(std::move(record)) {}

    TlvFilesRecord Record;
};

// The job of a row, or nullptr for a row that carries none.
inline TlvFilesRecord* jobRecord(QTreeWidgetItem* item)
{
    return item && item->type() == TJobItem::kType ? &static_cast<TJobItem*>(item)->Record
                                                   : nullptr;
}

} // namespace zelvo
