/*
 * Turns a chosen path into the record a message carries for it, and checks a selection against the
 * limits on count and size.
 */
#include "features/chat/outgoing_files.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace veldra::chat {

std::optional<OutgoingFile> describeFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return std::nullopt;
    const QMimeType type = QMimeDatabase().mimeTypeForFile(info);
    return OutgoingFile{info.absoluteFilePath(), info.fileName(), type.isValid() ? type.name() : QStringLiteral("application/octet-stream"),
                        info.size()};
}

QString outgoingProblem(const QList<OutgoingFile> &files)
{
    if (files.size() > kMaxOutgoingFiles)
        return QStringLiteral("At most %1 files can be sent in one message.").arg(kMaxOutgoingFiles);
    for (const OutgoingFile &f : files) {
        // The limit itself passes: a file of exactly 20971520 bytes is accepted, one byte more is
        // refused, and only the first such file is named.
        if (f.size > kMaxOutgoingBytes)
            return QStringLiteral("%1 is larger than 20 MB.").arg(f.name);
    }
    return {};
}

} // namespace veldra::chat
