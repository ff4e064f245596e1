/*
 * Builds the fixed-size About panel: the rounded icon on the left, and the name, version and
 * acknowledgements button in a column beside it. The constructor creates the widgets without text,
 * lays them out and then calls retranslate, which sets every visible string and can be called
 * again after a language change. A click on the button is passed on to the callback given at
 * construction.
 */
#include "AboutView.h"

#include "Localizer.h"
#include "TextStyle.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>

namespace veltrine {

namespace {
constexpr int standardInset = 8;
}

QPixmap AboutView::roundedIcon(int side, qreal cornerRadius, qreal devicePixelRatio)
{
    // Rounds up so that a fractional ratio does not cut the edge: 125 at 1.25 is 156.25 and
    // becomes 157 pixels.
    const int pixels = int(std::ceil(side * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    // A new pixmap has undefined content, and the corners outside the clip are never painted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    // Painting is done in device pixels, so the radius is scaled too: 30 at 1.25 gives 37.5.
    clip.addRoundedRect(QRectF(0, 0, pixels, pixels), cornerRadius * devicePixelRatio,
                        cornerRadius * devicePixelRatio);
    painter.setClipPath(clip);
    QSvgRenderer icon(QStringLiteral(":/images/Icon.svg"));
    icon.render(&painter, QRectF(0, 0, pixels, pixels));
    painter.end();
    // Set only after painting. With the ratio set earlier the painter would scale its coordinates
    // as well, and the icon would come out too large.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

AboutView::AboutView(std::function<void()> openAcknowledgements, QWidget* parent)
    : QWidget(parent)
    , m_openAcknowledgements(std::move(openAcknowledgements))
{
    setObjectName(QStringLiteral("AboutView"));
    setFixedSize(420, 180);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("aboutIcon"));
    icon->setFixedSize(125, 125);
    icon->setPixmap(roundedIcon(125, 30, devicePixelRatioF()));

    m_name = new QLabel(this);
    m_name->setObjectName(QStringLiteral("aboutName"));
    m_name->setFont(textFont(TextStyle::largeTitle));

    m_version = new QLabel(this);
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    m_version->setFont(textFont(TextStyle::subheadline));
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_acknowledgements = new QPushButton(this);
    m_acknowledgements->setObjectName(QStringLiteral("acknowledgementsButton"));
    m_acknowledgements->setDefault(true);
    // The callback may be empty, in which case a click does nothing.
    connect(m_acknowledgements, &QPushButton::clicked, this, [this] {
        if (m_openAcknowledgements)
            m_openAcknowledgements();
    });

    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(m_name, 0, Qt::AlignLeft);
    column->addWidget(m_version, 0, Qt::AlignLeft);
    column->addSpacing(standardInset * 2); // the version's inset below and the button's above
    column->addWidget(m_acknowledgements, 0, Qt::AlignLeft);
    column->addStretch(1);

    auto* row = new QHBoxLayout;
    row->setSpacing(25);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addLayout(column);

    // The row is centred in the fixed frame.
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addStretch(1);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(row);
    centred->addStretch(1);
    frame->addLayout(centred);
    frame->addStretch(1);

    // Needs all three text widgets to exist, so it stays last.
    retranslate();
}

void AboutView::retranslate()
{
    m_name->setText(L("Veltrine"));
    m_version->setText(Lf("Version %@", QCoreApplication::applicationVersion()));
    m_acknowledgements->setText(L("Acknowledgements"));
    // Taken from the button's text, so both change together with the language.
    m_acknowledgements->setAccessibleName(m_acknowledgements->text());
}

} // namespace veltrine
