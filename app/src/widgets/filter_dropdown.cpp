/*
 * A combo box that pairs each label with a QVariant and reports picks through a callback. The
 * callback hangs on activated, which Qt emits for the user's choices, while setEntries() and
 * setValue() change the selection from code with signals blocked.
 */
#include "widgets/filter_dropdown.h"

#include "theme/app_type.h"

#include <QSignalBlocker>

namespace veldra {

FilterDropdown::FilterDropdown(const QString &objectName, std::function<void(const QVariant &)> onChange, QWidget *parent)
    : QComboBox(parent), m_onChange(std::move(onChange))
{
    setObjectName(objectName);
    setFixedHeight(40);
    setFont(AppType::font(TextRole::bodyMedium));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(this, &QComboBox::activated, this, [this](int index) { m_onChange(itemData(index)); });
}

void FilterDropdown::setEntries(const Entries &entries, const QVariant &selected)
{
    const QSignalBlocker block(this);
    clear();
    for (const auto &[value, label] : entries)
        addItem(label, value);
    setValue(selected);
}

void FilterDropdown::setValue(const QVariant &value)
{
    const QSignalBlocker block(this);
    for (int i = 0; i < count(); ++i) {
        // Two invalid variants count as equal, so the entry for none can be selected.
        if (itemData(i) == value || (!itemData(i).isValid() && !value.isValid())) {
            setCurrentIndex(i);
            return;
        }
    }
    // A value without an entry leaves nothing selected.
    setCurrentIndex(-1);
}

} // namespace veldra
