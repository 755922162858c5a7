/*
 * Classifies mounts as optical discs, checking the file system type first and then the device node
 * prefix.
 */
#include "optical_drive.h"

#include <QStorageInfo>

namespace zelvo {

bool isOpticalMount(const QByteArray& device, const QByteArray& fileSystemType)
{
    // The type is lowercased, so "ISO9660" also matches; the device prefixes are matched
    // case-sensitively.
    const QByteArray type = fileSystemType.toLower();
    if (type == "iso9660" || type == "udf")
        return true;
    for (const char* prefix : {"/dev/sr", "/dev/scd", "/dev/cdrom", "/dev/dvd"})
        if (device.startsWith(prefix))
            return true;
    return false;
}

bool isOnOpticalDrive(const QString& path)
{
    const QStorageInfo storage(path);
    // A path whose storage cannot be resolved gives false.
    return storage.isValid() && isOpticalMount(storage.device(), storage.fileSystemType());
}

} // namespace zelvo
