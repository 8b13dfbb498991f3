#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QPushButton;
class QScrollArea;

namespace veldra {

namespace graph {
class ProviderContainer;
}

class ErrorBlock;
class LoadingBlock;
class PageHeader;

// The manager dashboard: headline figures of the task flow, completion by assignee against the
// target, and the latest status changes, for all departments or one. It only reads.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    // Asks where to save the report, given a suggested path; "" cancels.
    using SavePathChooser = std::function<QString(QWidget *parent, const QString &suggestedPath)>;
    // Asks whether an existing file may be replaced.
    using ReplaceConfirmer = std::function<bool(QWidget *parent, const QString &path)>;

    explicit DashboardScreen(graph::ProviderContainer &graph, QWidget *parent = nullptr);
    ~DashboardScreen() override;

    // The platform's save dialog unless replaced (tests and tours cannot answer a native dialog).
    void setSavePathChooser(SavePathChooser chooser);
    // A question box unless replaced.
    void setReplaceConfirmer(ReplaceConfirmer confirmer);
    // Saves what the dashboard shows as CSV and says so in a snack bar.
    void exportReport();

    PageHeader *header() const { return m_header; }
    QComboBox *departmentFilter() const { return m_department; }
    QPushButton *exportButton() const { return m_export; }
    // What the summary area shows now: the loading block, the error block or the body.
    QWidget *currentSummaryView() const;
    LoadingBlock *loadingBlock() const { return m_loading; }
    ErrorBlock *errorBlock() const { return m_error; }
    QWidget *body() const;
    QScrollArea *scrollArea() const { return m_scroll; }

private:
    class Body;

    void showDepartments();
    void chooseDepartment(int index);

    graph::ProviderContainer &m_graph;
    QScrollArea *m_scroll;
    PageHeader *m_header;
    QComboBox *m_department;
    QPushButton *m_export;
    LoadingBlock *m_loading;
    ErrorBlock *m_error;
    Body *m_body;
    SavePathChooser m_chooser;
    ReplaceConfirmer m_confirmReplace;
};

} // namespace veldra
