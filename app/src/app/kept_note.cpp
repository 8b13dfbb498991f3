/*
 * Stores the optional time a provider delivers and words the pill's tooltip from it, once on
 * delivery and again whenever the tooltip is about to show.
 */
#include "app/kept_note.h"

#include "core/format.h"
#include "core/graph/bind.h"
#include "core/store/store_providers.h"

#include <QEvent>
#include <QWidget>

namespace veldra {

namespace {

// No time gives an empty string, for which Qt shows no tooltip.
QString noteFor(const std::optional<QDateTime> &since)
{
    return since ? QStringLiteral("Updated ") + Fmt::relative(since) : QString();
}

class KeptNote : public QObject {
public:
    // The pill is also the parent, so it deletes the note and m_pill needs no guard.
    KeptNote(QWidget *pill) : QObject(pill), m_pill(pill) { pill->installEventFilter(this); }
    void setSince(std::optional<QDateTime> since)
    {
        m_since = std::move(since);
        m_pill->setToolTip(noteFor(m_since));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Fresh as the tooltip opens: "3 min ago" grows old while it waits.
        if (watched == m_pill && event->type() == QEvent::ToolTip)
            m_pill->setToolTip(noteFor(m_since));
        // Lets the event through, so the pill itself then shows the text just set.
        return false;
    }

private:
    QWidget *m_pill;
    std::optional<QDateTime> m_since;
};

} // namespace

void showKeptNote(graph::ProviderContainer &graph, QWidget *pill)
{
    auto *note = new KeptNote(pill);
    graph::bind(graph, shownFromCopySinceProvider, note, [note](const std::optional<QDateTime> &since) { note->setSince(since); });
}

} // namespace veldra
