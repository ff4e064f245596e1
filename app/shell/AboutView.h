#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace veltrine {

// The About window's content: the icon, the name, the version and a button
// that opens the Acknowledgements window. Always 420 × 180.
class AboutView : public QWidget {
    Q_OBJECT
public:
    explicit AboutView(std::function<void()> openAcknowledgements, QWidget* parent = nullptr);

    void retranslate();

    // The application icon at `side` logical pixels with rounded corners.
    static QPixmap roundedIcon(int side, qreal cornerRadius, qreal devicePixelRatio);

private:
    std::function<void()> m_openAcknowledgements;
    QLabel* m_name;
    QLabel* m_version;
    QPushButton* m_acknowledgements;
};

} // namespace veltrine
