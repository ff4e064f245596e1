#pragma once

#include <QList>
#include <QScrollArea>
#include <QString>

class QLabel;

namespace veltrine {

// One acknowledged component, shown as it stands (never translated).
struct AcknowledgementSection {
    QString title;
    QString copyright;
    QString license;
};

// The Acknowledgements window's content: a 600 × 500 scrolling column with a
// heading, an introduction and one section per open-source component.
class AcknowledgementsView : public QScrollArea {
    Q_OBJECT
public:
    explicit AcknowledgementsView(QWidget* parent = nullptr);

    // The components, in the order shown; their texts come from the
    // application's resources (app/resources/acknowledgements).
    static QList<AcknowledgementSection> sections();

    void retranslate();

private:
    QLabel* m_heading;
    QLabel* m_intro;
};

} // namespace veltrine
