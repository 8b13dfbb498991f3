/*
 * Fills an empty field from its stored draft and saves later typing. Reading needs a store that is
 * already open, while saving goes through the shared local copy and is set up regardless. The
 * saving object is the field's child and ends with it.
 */
#include "features/auth/kept_drafts.h"

#include "core/graph/async.h"
#include "core/store/store_providers.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QTimer>

namespace veldra {

namespace {

const QString kDraft = QStringLiteral("draft");

// Follows one field: the text as last typed, written a moment after typing stops, and once more
// when the field goes.
class DraftKeeper : public QObject {
public:
    DraftKeeper(std::shared_ptr<store::LocalCopy> copy, QPlainTextEdit *field, QString key)
        : QObject(field), m_copy(std::move(copy)), m_key(std::move(key)), m_text(field->toPlainText())
    {
        m_timer.setSingleShot(true);
        m_timer.setInterval(300);
        connect(&m_timer, &QTimer::timeout, this, [this] { save(); });
        connect(field, &QPlainTextEdit::textChanged, this, [this, field] {
            // Copied on each change because the destructor runs while the field is being torn
            // down, when its text can no longer be read.
            m_text = field->toPlainText();
            m_dirty = true;
            // Each change restarts the wait: keystrokes at 0, 200 and 400 ms give one save at
            // about 700 ms.
            m_timer.start();
        });
    }
    ~DraftKeeper() override
    {
        if (m_dirty)
            save();
    }

private:
    void save()
    {
        m_dirty = false;
        // Whitespace alone counts as empty; other text is stored untrimmed.
        if (m_text.trimmed().isEmpty())
            m_copy->drop(kDraft, m_key);
        else
            m_copy->keep(kDraft, m_key, m_text.toUtf8());
    }

    std::shared_ptr<store::LocalCopy> m_copy;
    QString m_key;
    QString m_text;
    bool m_dirty = false;
    QTimer m_timer;
};

QCoro::Task<> restore(std::shared_ptr<store::LocalStore> kept, QPointer<QPlainTextEdit> field, QString key)
{
    const std::optional<store::StoredRecord> draft = co_await kept->read(kDraft, key);
    // The field may have been destroyed or typed in during the read; typed text wins over the
    // draft.
    if (!draft || !field || !field->toPlainText().isEmpty())
        co_return;
    field->setPlainText(QString::fromUtf8(draft->value));
    field->moveCursor(QTextCursor::End);
}

} // namespace

void keepDraftOnThisComputer(graph::ProviderContainer &graph, QPlainTextEdit *field, const QString &key)
{
    const auto copy = graph.read(localCopyProvider);
    if (const auto kept = copy->current())
        spawn(restore(kept, QPointer<QPlainTextEdit>(field), key));
    new DraftKeeper(copy, field, key);
}

} // namespace veldra
