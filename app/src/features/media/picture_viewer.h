#pragma once

#include "features/media/attachment_download.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace veldra::media {

// A picture from a message over its window: a dimmed barrier, the picture fitted to the window,
// a caption (file name, sender, time), a click or the wheel to go between fit and 100 %,
// "Download", and Escape or a click outside the picture to close.
class PictureViewer : public QWidget {
    Q_OBJECT
public:
    struct Picture {
        DownloadableFile file;
        QString sender;    // empty when unknown
        QDateTime sentAt;  // invalid when unknown
    };
    // Fetches and decodes the picture off the UI thread, fitted into the size given; calls back
    // with the image (null when it cannot be had) and the picture's own size, while the receiver lives.
    using Loader = std::function<void(QSize bound, QObject *receiver, std::function<void(const QImage &, QSize)>)>;

    // Opens over anchor's window, replacing a viewer already open there.
    static PictureViewer *open(QWidget *anchor, Picture picture, Loader loader, std::shared_ptr<Downloads> downloads);
    static PictureViewer *current(QWidget *anchor);
    // The session ended: the viewer over anchor's window closes, and the download started from
    // it stops, so nothing of that user's stays on screen or goes on arriving.
    static void endSession(QWidget *anchor);

    enum class State { loading, shown, failed };
    State state() const { return m_state; }
    bool isFitted() const { return m_fitted; }
    // Where the picture is drawn, in the viewer's coordinates.
    QRectF pictureRect() const;
    // Fit and 100 % are the same for a picture that fits already. A picture larger than the
    // first decode is decoded whole the first time it is shown at 100 %.
    void setFitted(bool fitted, QPointF anchor = {});
    // The size of the picture drawn now: fitted, the first decode; at 100 %, the whole picture
    // once it is decoded.
    QSize decodedSize() const { return shownImage().size(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *) override;

private:
    PictureViewer(QWidget *host, Picture picture, std::shared_ptr<Downloads> downloads);
    QRectF stage() const;
    void clampPan();
    void load(QSize bound);
    void showDownload();
    const QImage &shownImage() const { return !m_fitted && !m_whole.isNull() ? m_whole : m_image; }

    Picture m_picture;
    std::shared_ptr<Downloads> m_downloads;
    Loader m_loader;
    bool m_wholeAsked = false;
    State m_state = State::loading;
    QImage m_image;
    QImage m_whole; // decoded at its own size, for 100 %, when the first decode was smaller
    QSize m_original;
    bool m_fitted = true;
    QPointF m_pan;          // at 100 %: the picture's offset from centred
    QPointF m_pressAt;
    QPointF m_panAtPress;
    bool m_pressed = false;
    bool m_dragged = false;
    QWidget *m_caption;
    QPushButton *m_download;
    DownloadIndicator *m_downloadProgress = nullptr;
    QPushButton *m_close;
    QPointer<QWidget> m_returnFocus;
};

} // namespace veldra::media
