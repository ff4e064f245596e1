#pragma once

#include <QStringList>
#include <QWidget>

namespace veltrine {

// A row of joined segments of which at most one is marked. Unlike an
// exclusive QButtonGroup it can show none marked (a stored value that no
// segment carries). setCurrentIndex only shows; activated() reports the
// user's choice (a click, or Left/Right while it has the focus).
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget* parent = nullptr);

    void setSegments(const QStringList& texts);
    void setSegmentText(int index, const QString& text);
    QStringList segments() const { return m_texts; }
    int count() const { return static_cast<int>(m_texts.size()); }

    // -1: none marked.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);

    // The segment under a point; -1 outside every segment.
    int segmentAt(const QPoint& point) const;
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int segmentWidth(int index) const;
    void choose(int index);

    QStringList m_texts;
    int m_current = -1;
    int m_pressed = -1;
};

} // namespace veltrine
