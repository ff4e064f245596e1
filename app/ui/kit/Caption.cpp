#include "Caption.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace veltrine {

namespace {
constexpr char dimmedProperty[] = "veltrineCaptionDimmed";
}

void setCaptionDimmed(QWidget* caption, bool dimmed)
{
    const QWidget* parent = caption->parentWidget();
    const QPalette inherited = parent ? parent->palette() : QApplication::palette();
    const QPalette::ColorRole role = caption->foregroundRole();
    QPalette palette = caption->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // The disabled colour of a text is already dimmed by the scheme; the
        // caption's own alpha follows the enabled colour so both look alike.
        QColor color = inherited.color(group == QPalette::Disabled ? QPalette::Active : group, role);
        color.setAlphaF(color.alphaF() * (dimmed ? 0.5 : 1.0));
        palette.setColor(group, role, color);
    }
    caption->setPalette(palette);
    caption->setProperty(dimmedProperty, dimmed);
}

bool isCaptionDimmed(const QWidget* caption) { return caption->property(dimmedProperty).toBool(); }

} // namespace veltrine
