#pragma once

#include <QString>

class QPlainTextEdit;

namespace veldra {

namespace graph {
class ProviderContainer;
}

// Keeps what is typed in a field in the signed-in user's local copy under `key` (a conversation's
// or a task's), across restarts, until it is sent or cleared: an empty field leaves no draft. A
// field opened empty gets its draft back.
void keepDraftOnThisComputer(graph::ProviderContainer &graph, QPlainTextEdit *field, const QString &key);

} // namespace veldra
