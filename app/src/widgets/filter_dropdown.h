#pragma once

#include <QComboBox>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <utility>

namespace veldra {

// A drop-down over values that include none (an invalid QVariant); tells only the user's choices.
class FilterDropdown : public QComboBox {
public:
    using Entries = QList<std::pair<QVariant, QString>>;

    FilterDropdown(const QString &objectName, std::function<void(const QVariant &)> onChange, QWidget *parent = nullptr);

    void setEntries(const Entries &entries, const QVariant &selected);
    void setValue(const QVariant &value);

private:
    std::function<void(const QVariant &)> m_onChange;
};

} // namespace veldra
