#pragma once

#include <QString>

class QPlainTextEdit;

namespace veldra {

namespace graph {
class ProviderContainer;
}

// Lets a text field's typing survive a session that expires under it: when the signed-in user
// goes, what the field holds is kept (in memory, for that user only); when that user opens the
// field again under the same key, it gets the text back, once.
void keepTypingAcrossSessions(graph::ProviderContainer &graph, QPlainTextEdit *field, const QString &key);

} // namespace veldra
