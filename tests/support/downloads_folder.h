#pragma once

#include <QDir>
#include <memory>
#include <QSettings>
#include <QString>
#include <QVariant>

namespace veldra::test {

// Points the user's Downloads folder at home/Downloads while it lives, the way each system finds
// it: on Linux from HOME (no XDG_DOWNLOAD_DIR), on Windows from the shell's known-folder setting,
// which is put back afterwards. Programs holding one must not run at once on Windows (the setting
// is the user's).
class DownloadsFolder {
public:
    explicit DownloadsFolder(const QString &home)
    {
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(home).filePath(QStringLiteral("config")).toUtf8());
        qunsetenv("XDG_DOWNLOAD_DIR");
#ifdef Q_OS_WIN
        QSettings shell(QString::fromLatin1(kShellFolders), QSettings::NativeFormat);
        m_had = shell.contains(QString::fromLatin1(kDownloads));
        m_before = shell.value(QString::fromLatin1(kDownloads)).toString();
        shell.setValue(QString::fromLatin1(kDownloads), QDir::toNativeSeparators(QDir(home).filePath(QStringLiteral("Downloads"))));
#endif
    }
    ~DownloadsFolder()
    {
#ifdef Q_OS_WIN
        QSettings shell(QString::fromLatin1(kShellFolders), QSettings::NativeFormat);
        if (m_had)
            shell.setValue(QString::fromLatin1(kDownloads), m_before);
        else
            shell.remove(QString::fromLatin1(kDownloads));
#endif
    }
    DownloadsFolder(const DownloadsFolder &) = delete;
    DownloadsFolder &operator=(const DownloadsFolder &) = delete;

private:
#ifdef Q_OS_WIN
    static constexpr const char *kShellFolders =
        "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    static constexpr const char *kDownloads = "{374DE290-123F-4565-9164-39C4925E467B}";
    bool m_had = false;
    QString m_before;
#endif
};

} // namespace veldra::test
