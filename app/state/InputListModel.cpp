/*
 * Mirrors the application's input entries as rows for views and passes the selection through.
 * rowsOfModel() takes a fresh snapshot, and follow() compares it with m_rows, changing m_rows and
 * sending the matching signals step by step. rowCount() and data() read m_rows alone, so views see
 * the state that the signals have announced. The selection is not stored here: selectedRow() reads
 * it from AppState and select() writes it there.
 */
#include "InputListModel.h"

#include "AppState.h"
#include "Localizer.h"

#include <QSet>

namespace veltrine {

namespace {

QString trackLine(const TrackInfo& track)
{
    QStringList parts{track.codecName};
    if (!track.language.isEmpty())
        parts << track.language;
    if (!track.audioDetails.isEmpty())
        parts << track.audioDetails;
    return parts.join(QStringLiteral(", "));
}

} // namespace

// m_rows is filled by rowsOfModel(), which reads m_model, so m_model must stay declared before
// m_rows.
InputListModel::InputListModel(AppState& model, QObject* parent)
    : QAbstractListModel(parent)
    , m_model(&model)
    , m_rows(rowsOfModel())
{
    connect(&model, &AppState::inputFilesChanged, this, &InputListModel::follow);
    // Entries change in place (validation, the Ready state's choices); the
    // selection moving is when the window shows them again.
    connect(&model, &AppState::selectedFileChanged, this, [this] {
        // The rows are updated before the selection is announced, because selectedRow() checks the
        // selection against m_rows and would give -1 for a row not yet added.
        follow();
        emit selectedRowChanged();
    });
}

QList<InputListModel::Row> InputListModel::rowsOfModel() const
{
    QList<Row> rows;
    if (!m_model)
        return rows;
    for (const InputFilePtr& entry : m_model->inputFiles()) {
        Row row;
        row.id = entry->id;
        row.isDisc = entry->disc.has_value();
        // A file entry shows its title, or its file name when it has none.
        if (entry->disc)
            row.displayTitle = entry->disc->displayName();
        else
            row.displayTitle = entry->workingFile.title().value_or(entry->fileName);
        row.status = static_cast<int>(entry->status);
        row.statusText = row.isDisc ? L("3D title on the disc, MakeMKV extracts it first.")
                                    : localizedDescription(entry->status);
        row.duration = entry->workingFile.durationText();
        for (const TrackInfo& track : entry->workingFile.audioTracks())
            row.trackLines << trackLine(track);
        for (const TrackInfo& track : entry->workingFile.subtitleTracks())
            row.trackLines << trackLine(track);
        rows << row;
    }
    return rows;
}

// Works by entry id in four steps: remove, check the order, insert, update. With rows A B C and a
// new list A D C, B is removed, A C is found in order, and D is inserted at 1.
void InputListModel::follow()
{
    const QList<Row> rows = rowsOfModel();
    QList<QUuid> ids;
    for (const Row& row : rows)
        ids << row.id;
    const QSet<QUuid> kept(ids.cbegin(), ids.cend());

    // Rows whose entry left the list, from the bottom up.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        // Going upwards, a removal shifts only rows that were already checked, so the smaller
        // indexes stay right.
        if (!kept.contains(m_rows[i].id)) {
            beginRemoveRows(QModelIndex(), i, i);
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    // The entries that stayed must keep their order, else the rows move.
    QSet<QUuid> present;
    for (const Row& row : m_rows)
        present.insert(row.id);
    QList<QUuid> stayed;
    for (const QUuid& id : ids)
        if (present.contains(id))
            stayed << id;
    // m_rows now holds just the entries that stayed. As long as ids are unique, both lists have
    // the same length and i fits both.
    for (qsizetype i = 0; i < stayed.size(); ++i) {
        // Rows A B against a new list B A differ at 0. The reset takes over the whole new list, so
        // the steps below are not needed.
        if (m_rows[i].id != stayed[i]) {
            beginResetModel();
            m_rows = rows;
            endResetModel();
            return;
        }
    }
    // New entries, at their places.
    for (int i = 0; i < int(rows.size()); ++i) {
        // Rows before i already match and the order was checked, so a different id at i means a
        // new entry. The size test comes first and covers entries appended at the end.
        if (i >= m_rows.size() || m_rows[i].id != rows[i].id) {
            beginInsertRows(QModelIndex(), i, i);
            m_rows.insert(i, rows[i]);
            endInsertRows();
        }
    }
    // Entries whose shown values changed.
    for (int i = 0; i < int(rows.size()); ++i) {
        // Ids now agree at each position, so a difference here is one of values. Rows just
        // inserted compare equal and send no second signal.
        if (!(m_rows[i] == rows[i])) {
            m_rows[i] = rows[i];
            emit dataChanged(index(i), index(i));
        }
    }
}

int InputListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant InputListModel::data(const QModelIndex& index, int role) const
{
    // Turns away indexes that are invalid, out of range or from another model, so m_rows can be
    // accessed directly below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case DisplayTitleRole:
        return row.displayTitle;
    case StatusRole:
        return row.status;
    case StatusTextRole:
        return row.statusText;
    case IsDiscRole:
        return row.isDisc;
    case DurationRole:
        return row.duration;
    case TrackLinesRole:
        return row.trackLines;
    default:
        return {};
    }
}

QHash<int, QByteArray> InputListModel::roleNames() const
{
    // QML delegates refer to the roles by these names, so renaming one here means renaming it
    // there.
    return {
        {DisplayTitleRole, "displayTitle"}, {StatusRole, "status"},
        {StatusTextRole, "statusText"},     {IsDiscRole, "isDisc"},
        {DurationRole, "duration"},         {TrackLinesRole, "trackLines"},
    };
}

int InputListModel::selectedRow() const
{
    if (!m_model)
        return -1;
    const std::optional<int> selected = m_model->selectedFile();
    // A selection that lies beyond the current rows is reported as none.
    return selected && *selected >= 0 && *selected < m_rows.size() ? *selected : -1;
}

void InputListModel::select(int row)
{
    if (!m_model)
        return;
    m_model->setSelectedFile(row >= 0 && row < m_rows.size() ? std::optional<int>(row)
                                                             : std::nullopt);
}

} // namespace veltrine
