#pragma once

#include <QWidget>

namespace veltrine {

// Holds one settings page at its ideal height, aligned to the top, and
// clips it to the pane's own height, which its owner animates. The page is
// measured (at the pane's width) when the pane is shown and whenever the
// page's layout changes, never per animation frame.
class AnimatedPane : public QWidget {
    Q_OBJECT
public:
    AnimatedPane(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return m_content; }
    // The content's ideal height at the page width.
    int idealHeight() const;

signals:
    // A new measurement of the content's height.
    void measured(int height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void measure();

    QWidget* m_content;
};

} // namespace veltrine
