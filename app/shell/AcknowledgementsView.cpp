#include "AcknowledgementsView.h"

#include "ColorScheme.h"
#include "Localizer.h"
#include "TextStyle.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace veltrine {

namespace {

// A file that cannot be opened gives an empty string instead of an error. Trailing line feeds are
// removed, since they would show as blank space below the label.
QString resourceText(const QString& name)
{
    QFile file(QStringLiteral(":/acknowledgements/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    // A plain line is drawn in the foreground colour, so the role set below decides its shade.
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QLabel* label(const QString& text, TextStyle style, bool secondary, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(textFont(style));
    // Licence texts can contain angle brackets, which a label left to detect the format itself
    // might take for markup.
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (secondary)
        useSecondaryTextColor(l);
    return l;
}

QWidget* sectionView(const AcknowledgementSection& section, QWidget* parent)
{
    auto* view = new QWidget(parent);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(label(section.title, TextStyle::headline, false, view));
    if (!section.copyright.isEmpty())
        column->addWidget(label(section.copyright, TextStyle::subheadline, true, view));
    QLabel* license = label(section.license, TextStyle::caption, true, view);
    // Every section uses this same object name, so a lookup by name finds several labels.
    license->setObjectName(QStringLiteral("license"));
    column->addWidget(license);
    return view;
}

} // namespace

QList<AcknowledgementSection> AcknowledgementsView::sections()
{
    // FFmpeg, whose programs the conversion runs, then the libraries the
    // installed programs link (the MVC decoder is our own).
    const auto section = [](const char* title, const char* name) {
        const QString file = QString::fromLatin1(name);
        return AcknowledgementSection{QString::fromUtf8(title),
                                      resourceText(file + QStringLiteral("-copyright.txt")),
                                      resourceText(file + QStringLiteral("-license.txt"))};
    };
    return {
        section("FFmpeg & FFprobe", "ffmpeg"),
        section("libx265 (HEVC encoder)", "x265"),
        section("Qt 6 (application framework)", "qt"),
        section("libudfread (disc image reader)", "libudfread"),
    };
}

AcknowledgementsView::AcknowledgementsView(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("AcknowledgementsView"));
    setFixedSize(600, 500);
    setFrameShape(QFrame::NoFrame);
    // Lets the content take the width of the viewport, so the labels wrap to it. Without that,
    // long lines could run out of reach, as the horizontal bar is switched off.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("acknowledgementsContent"));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(20);

    // Created empty, because retranslate fills it in at the end of the constructor.
    m_heading = label(QString(), TextStyle::title, false, content);
    m_heading->setObjectName(QStringLiteral("acknowledgementsHeading"));
    column->addWidget(m_heading);
    column->addSpacing(10);
    m_intro = label(QString(), TextStyle::subheadline, true, content);
    m_intro->setObjectName(QStringLiteral("acknowledgementsIntro"));
    column->addWidget(m_intro);

    const QList<AcknowledgementSection> all = sections();
    for (const AcknowledgementSection& section : all) {
        column->addWidget(divider(content));
        column->addWidget(sectionView(section, content));
    }
    // Takes up spare height, so short content stays at the top.
    column->addStretch(1);
    // Comes after the layout has been filled. The scroll area owns the content from here on.
    setWidget(content);
    retranslate();
}

void AcknowledgementsView::retranslate()
{
    m_heading->setText(L("Acknowledgements"));
    m_intro->setText(L("Veltrine includes the following open source software:"));
}

} // namespace veltrine
