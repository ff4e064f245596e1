#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QLayout;

namespace veltrine {

// A titled group: a bold title over a rounded frame. Unlike a bold
// QGroupBox, whose font every child inherits, the children keep the normal
// font: only the title label is bold.
class GroupBox : public QWidget {
    Q_OBJECT
public:
    explicit GroupBox(const QString& title = QString(), QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    QLabel* titleLabel() const { return m_title; }

    // The rounded frame that holds the content; give it a layout with
    // setContentLayout (the frame takes ownership).
    QWidget* frame() const { return m_frame; }
    void setContentLayout(QLayout* layout);

private:
    QLabel* m_title;
    QWidget* m_frame;
};

} // namespace veltrine
