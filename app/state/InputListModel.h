#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace veltrine {

class AppState;

// The input list as an item model for the views: one row per entry of
// AppState::inputFiles, in order, and the selection. A change of the list
// reaches the views as the rows it touches (inserted, removed, changed), not
// as a new list; a change that moves entries around resets the model.
class InputListModel : public QAbstractListModel {
    Q_OBJECT
    // The selected row; -1 for none. Follows AppState::selectedFile.
    Q_PROPERTY(int selectedRow READ selectedRow WRITE select NOTIFY selectedRowChanged)
public:
    enum Role {
        DisplayTitleRole = Qt::DisplayRole,
        StatusRole = Qt::UserRole + 1, // InputFileStatus as an integer
        StatusTextRole,                // what the window shows for the entry
        IsDiscRole,                    // a disc title, extracted first
        DurationRole,                  // "hh:mm:ss"; empty when unknown
        TrackLinesRole,                // one line per audio and subtitle track
    };
    Q_ENUM(Role)

    explicit InputListModel(AppState& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int selectedRow() const;
    // Selects the entry at `row` in the model (none for a row outside the list).
    void select(int row);

signals:
    void selectedRowChanged();

private:
    struct Row {
        QUuid id;
        QString displayTitle;
        int status = 0;
        QString statusText;
        bool isDisc = false;
        QString duration;
        QStringList trackLines;
        friend bool operator==(const Row&, const Row&) = default;
    };

    QList<Row> rowsOfModel() const;
    // Brings the rows up to the model's list with row-level signals.
    void follow();

    QPointer<AppState> m_model;
    QList<Row> m_rows;
};

} // namespace veltrine
