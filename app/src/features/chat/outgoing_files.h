#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace veldra::chat {

// A file the user chose to send with a message.
struct OutgoingFile {
    QString path;
    QString name;
    QString mimeType;
    qint64 size = 0;
    std::optional<qint64> durationSeconds; // a recorded voice note's length
    bool operator==(const OutgoingFile &) const = default;
};

inline constexpr int kMaxOutgoingFiles = 10;
inline constexpr qint64 kMaxOutgoingBytes = 20 * 1024 * 1024;

// The file at `path` as it would be sent; none when it is not a readable file.
std::optional<OutgoingFile> describeFile(const QString &path);

// Why these files cannot go in one message (at most 10, each at most 20 MB), or "" when they can.
QString outgoingProblem(const QList<OutgoingFile> &files);

} // namespace veldra::chat
