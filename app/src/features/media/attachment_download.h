#pragma once

#include "core/downloads.h"
#include "core/graph/providers.h"
#include "core/providers.h"

#include <QColor>
#include <QDesktopServices>
#include <QWidget>

#include <memory>
#include <optional>

namespace veldra {

// The session's downloads: they outlive the screens that start them, and end with the session.
inline const graph::Provider<std::shared_ptr<Downloads>> downloadsProvider{
    [](graph::Ref &ref) {
        const auto tokens = ref.watch(tokenStoreProvider);
        auto made = std::make_shared<Downloads>(
            ref.watch(apiClientProvider), [tokens] { return tokens->token(); },
            [](const QUrl &url) { return QDesktopServices::openUrl(url); });
#ifdef Q_OS_WIN
        made->setRevealer(&downloads::revealInExplorer);
#endif
        return made;
    },
    {.name = "downloadsProvider", .perSession = true}};

namespace media {

// What a row or card offers to save.
struct DownloadableFile {
    QString url;
    std::optional<QString> fileName;
    std::optional<QString> mimeType;
    std::optional<qint64> size;
};

// "Download <file name>, <size>", what a row or card is called.
QString downloadName(const DownloadableFile &file);
// What a download control is called now: downloadName at rest, "Cancel download of <file name>,
// <how far>" while its file comes in.
QString downloadControlName(const Downloads &downloads, const DownloadableFile &file);

// Starts saving the file, or cancels it while it runs. How it ended ("Saved <name>" with "Open"
// and "Show in folder", or the error) shows in a snack bar on anchor's window.
void toggleDownload(QWidget *anchor, const std::shared_ptr<Downloads> &downloads, const DownloadableFile &file);

// The download icon of a row or card; while its file comes in, a small ring with the percentage.
class DownloadIndicator : public QWidget {
    Q_OBJECT
public:
    DownloadIndicator(std::shared_ptr<Downloads> downloads, QString url, int iconSize, QColor tone, QWidget *parent = nullptr);

    bool isRunning() const;
    // "42%", the received size when the total is unknown, or empty when idle.
    QString progressText() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void refresh();

    std::shared_ptr<Downloads> m_downloads;
    QString m_url;
    int m_iconSize;
    QColor m_tone;
    bool m_running = false;
};

// Makes target (a row or a card) save the file when clicked, or on Enter or Space once focused;
// a second press cancels. The indicator, when given, also takes the clicks.
void makeDownloadable(QWidget *target, const std::shared_ptr<Downloads> &downloads, const DownloadableFile &file);

} // namespace media

} // namespace veldra
