// The input list as an item model: rows follow the model's list one by one.

#include "InputListModel.h"
#include "ModelTestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace veltrine {
namespace {

using test::AppModel;

// (first, last) of each row signal.
QList<QPair<int, int>> spans(const QSignalSpy& spy, int first = 1, int last = 2)
{
    QList<QPair<int, int>> out;
    for (const QList<QVariant>& call : spy) {
        // rowsInserted and rowsRemoved carry the parent index first, so their row numbers are
        // arguments 1 and 2. dataChanged carries model indexes from argument 0 on, which `first ==
        // 0` selects.
        if (first == 0) // dataChanged(topLeft, bottomRight)
            out << qMakePair(call[0].toModelIndex().row(), call[1].toModelIndex().row());
        else
            out << qMakePair(call[first].toInt(), call[last].toInt());
    }
    return out;
}

TEST_F(AppModel, InputListModelSignalsOnlyTheRowsThatChanged)
{
    InputListModel list(*model);
    // Checks the item model contract on each signal and aborts the test on a breach. It is
    // declared after the list, so it goes before the list does.
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy inserted(&list, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&list, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changedRows(&list, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&list, &QAbstractItemModel::modelReset);

    const QString folder = test::makeTempDir();
    add({test::copyFixture("ok.mkv", folder)});
    add({test::copyFixture("no_mvc.mkv", folder)});
    ASSERT_EQ(list.rowCount(), 2);
    const QList<InputFilePtr> entries = model->inputFiles();
    // The second file may be placed before or after the first, so the expected row is read from
    // the model instead of being fixed.
    const int added = entries[0]->fileName == "no_mvc.mkv" ? 0 : 1;
    EXPECT_EQ(spans(inserted), (QList<QPair<int, int>>{{0, 0}, {added, added}}));
    for (int row = 0; row < 2; ++row) {
        const InputFilePtr& entry = entries[row];
        const QModelIndex index = list.index(row);
        EXPECT_EQ(index.data(InputListModel::StatusRole).toInt(), int(entry->status));
        EXPECT_EQ(index.data(InputListModel::StatusTextRole).toString(),
                  localizedDescription(entry->status));
        EXPECT_EQ(index.data(InputListModel::DisplayTitleRole).toString(),
                  entry->workingFile.title().value_or(entry->fileName));
        EXPECT_FALSE(index.data(InputListModel::IsDiscRole).toBool());
        EXPECT_EQ(index.data(InputListModel::DurationRole).toString(),
                  entry->workingFile.durationText());
    }
    // One fixture is valid and the other is not; their rows are looked up because the order is not
    // assumed.
    const int okRow = entries[0]->status == InputFileStatus::ok ? 0 : 1;
    // One text line for each audio and subtitle track; video adds none.
    EXPECT_EQ(list.index(okRow).data(InputListModel::TrackLinesRole).toStringList().size(),
              entries[okRow]->workingFile.audioTracks().size()
                  + entries[okRow]->workingFile.subtitleTracks().size());

    // Re-validating one entry changes that row only.
    changedRows.clear();
    const int other = 1 - okRow;
    // The entry is shared with the model, so the new status is already in place when the same list
    // is set again. Comparing pointers alone would show no difference, yet the row must be
    // reported.
    entries[other]->status = InputFileStatus::ok;
    model->setInputFiles(model->inputFiles());
    EXPECT_EQ(spans(changedRows, 0), (QList<QPair<int, int>>{{other, other}}));
    EXPECT_EQ(list.index(other).data(InputListModel::StatusRole).toInt(), int(InputFileStatus::ok));

    // Removing one entry removes its row only.
    changedRows.clear();
    // Keeping only the second entry takes out row 0. The survivor moves up to row 0 without
    // counting as changed.
    model->setInputFiles({entries[1]});
    EXPECT_EQ(spans(removed), (QList<QPair<int, int>>{{0, 0}}));
    EXPECT_TRUE(changedRows.isEmpty());
    // Still the two insertions from the start, and no reset: the list was not rebuilt to drop one
    // row.
    EXPECT_EQ(inserted.size(), 2);
    EXPECT_TRUE(reset.isEmpty());

    // The selection goes both ways.
    QSignalSpy selection(&list, &InputListModel::selectedRowChanged);
    list.select(0);
    EXPECT_EQ(model->selectedFile(), 0);
    EXPECT_EQ(list.selectedRow(), 0);
    EXPECT_FALSE(selection.isEmpty());
    // Only row 0 is left, so row 5 is out of range. It clears the selection, which the model shows
    // as no value and the list as -1.
    list.select(5);
    EXPECT_EQ(model->selectedFile(), std::nullopt);
    EXPECT_EQ(list.selectedRow(), -1);
}

} // namespace
} // namespace veltrine
