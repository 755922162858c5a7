#pragma once

#include <QByteArray>
#include <QString>

namespace zelvo {

// True when a mount of this device and file system type is an optical disc (CD, DVD,
// Blu-ray): the device is an SCSI CD-ROM node or the file system is a disc format.
bool isOpticalMount(const QByteArray& device, const QByteArray& fileSystemType);

// True when the folder lies on a mounted optical disc; such folders cannot hold output.
bool isOnOpticalDrive(const QString& path);

} // namespace zelvo
