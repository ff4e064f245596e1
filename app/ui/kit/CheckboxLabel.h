#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;

namespace veltrine {

// A checkbox whose label is a title over a note: the title in the normal
// font, the note 2 px below it in the subheadline font and the secondary
// colour, lined up with the title. A click on either text toggles the box.
class CheckboxLabel : public QWidget {
    Q_OBJECT
public:
    CheckboxLabel(const QString& title, const QString& note, QWidget* parent = nullptr);

    QCheckBox* checkBox() const { return m_box; }
    QLabel* noteLabel() const { return m_note; }
    void setTexts(const QString& title, const QString& note);

    bool isChecked() const;
    // Shows a value without reporting it.
    void showChecked(bool checked);

signals:
    // The user toggled the box (by the box or either text).
    void toggledByUser(bool checked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCheckBox* m_box;
    QLabel* m_note;
};

} // namespace veltrine
