/*
 * Shows a loaded entry's step count, picture, title and message, and prepares cover pictures ahead
 * of painting. refresh() asks coverOf() for the decoded image, which is cached by entry id, and
 * hands it to CoverView::setCover(). That scales the image and blurs its shadow once, so
 * paintEvent() merely draws two finished images. Without a usable cover the state symbol takes the
 * same place in the column.
 */
#include "ReadyStatusView.h"

#include "AppState.h"
#include "BalancedTitleLines.h"
#include "InputFile.h"
#include "Localizer.h"
#include "SymbolView.h"
#include "TextStyle.h"

#include <QBuffer>
#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace veltrine {

namespace {

QHash<QUuid, QImage>& coverCache()
{
    static QHash<QUuid, QImage> covers;
    return covers;
}

int g_decodes = 0;

// Qt's blur effect works on scene items, so the image goes through a throwaway scene. The scene
// owns the item and the item owns the effect.
QImage blurred(const QImage& image, qreal radius)
{
    QGraphicsScene scene;
    auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(image));
    auto* blur = new QGraphicsBlurEffect;
    blur->setBlurRadius(radius);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    item->setGraphicsEffect(blur);
    scene.addItem(item);
    QImage result(image.size(), QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter p(&result);
    scene.render(&p, QRectF(result.rect()), QRectF(image.rect()));
    return result;
}

} // namespace

// --- CoverView -------------------------------------------------------------------------

CoverView::CoverView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CoverView::setCover(const QImage& image, qreal scale)
{
    // A refresh() with a cover comes through here even when the cover is the same. Images sharing
    // their data have equal cache keys, so the scaling and the blur are then skipped.
    if (image.cacheKey() == m_image.cacheKey() && scale == m_scale && !m_scaled.isNull())
        return;
    m_image = image;
    m_scale = scale;
    const int height = std::max(1, int(std::lround(64 * scale)));
    // The huge width leaves the height as the limit: at scale 1 a 600 × 900 cover becomes 42 × 64.
    m_picture = image.size().scaled(QSize(100000, height), Qt::KeepAspectRatio);
    // Room for twice the blur radius plus the 3 × scale drop: 15 at scale 1.
    m_margin = int(std::ceil(6 * scale * 2 + 3 * scale));
    const qreal ratio = devicePixelRatioF();
    // Scaled to device pixels and then marked with the ratio: at ratio 2 a 42 × 64 picture holds
    // 84 × 128 pixels yet still measures 42 × 64 when drawn.
    m_scaled = image.scaled(m_picture * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_scaled.setDevicePixelRatio(ratio);

    // The shadow: the rounded shape in black at 0.4, blurred by 6 × scale.
    QImage mask(m_picture + QSize(2 * m_margin, 2 * m_margin), QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The inner block ends this painter before blurred() reads the mask.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(QPointF(m_margin, m_margin), QSizeF(m_picture)), 4 * scale,
                             4 * scale);
        p.fillPath(shape, QColor(0, 0, 0, 102));
    }
    m_shadow = blurred(mask, 6 * scale);
    updateGeometry();
    update();
}

QSize CoverView::sizeHint() const { return m_picture; }

void CoverView::paintEvent(QPaintEvent* /*event*/)
{
    if (m_scaled.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF target((width() - m_picture.width()) / 2.0, (height() - m_picture.height()) / 2.0,
                        m_picture.width(), m_picture.height());
    // Taking off the margin puts the shape right under the picture; the 3 × scale left over moves
    // it down. At scale 1 the offset is (-15, -12).
    painter.drawImage(target.topLeft() - QPointF(m_margin, m_margin - 3 * m_scale), m_shadow);
    QPainterPath clip;
    clip.addRoundedRect(target, 4 * m_scale, 4 * m_scale);
    // Set after the shadow is drawn, or the shadow would be cut away with the corners.
    painter.setClipPath(clip);
    painter.drawImage(target, m_scaled);
}

// --- ReadyStatusView ----------------------------------------------------------------------

ReadyStatusView::ReadyStatusView(AppState& model, QWidget* parent)
    : StatusView(model, parent)
    , m_steps(new TintedTextLabel(this))
    , m_symbol(new SymbolView(this))
    , m_cover(new CoverView(this))
    , m_title(makeSubheadline(this, true))
    , m_message(new MessageLine(QStringLiteral("checkmark.circle"), this))
{
    setObjectName(QStringLiteral("ReadyStatusView"));
    m_steps->setFont(textFont(TextStyle::subheadline));
    m_symbol->setEffect(SymbolView::Effect::bounceOnce);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addStretch(1);
    stack->addWidget(m_steps, 0, Qt::AlignHCenter);
    stack->addSpacing(4);
    stack->addWidget(m_symbol, 0, Qt::AlignHCenter);
    stack->addWidget(m_cover, 0, Qt::AlignHCenter);
    stack->addSpacing(defaultSpacing);
    stack->addWidget(m_title, 0, Qt::AlignHCenter);
    stack->addSpacing(4);
    stack->addWidget(m_message, 0, Qt::AlignHCenter);
    stack->addStretch(1);
    for (auto signal : {&AppState::stateSymbolChanged, &AppState::stateColorsChanged,
                        &AppState::frameColorChanged, &AppState::messageChanged,
                        &AppState::selectedFileChanged, &AppState::inputFilesChanged,
                        &AppState::workingFileChanged, &AppState::droppedFileNameChanged})
        refreshOn(&model, signal);
    // Settings that change the number of steps.
    for (auto signal :
         {&AppState::selectedOutputFormatChanged, &AppState::selectedSubtitleModeChanged,
          &AppState::selectedSubtitleBurnInChanged, &AppState::make2DCopyChanged,
          &AppState::selectedSubtitleTrackIndexChanged, &AppState::selectedContainerChanged})
        refreshOn(&model, signal);
}

QImage ReadyStatusView::coverOf(const InputFile& entry)
{
    // An entry without a picture is not cached, so one that gains a thumbnail later is still
    // decoded.
    if (!entry.disc || !entry.disc->thumbnail)
        return {};
    if (auto it = coverCache().constFind(entry.id); it != coverCache().constEnd())
        return *it;
    ++g_decodes;
    QByteArray bytes = *entry.disc->thumbnail;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer); // keeps Qt's allocation limit
    QImage image = reader.read();
    // A failed read is stored as a null image too, so unreadable bytes are tried once per id and
    // refresh() shows the symbol.
    coverCache().insert(entry.id, image);
    return image;
}

int ReadyStatusView::coverDecodeCount() { return g_decodes; }

void ReadyStatusView::refresh(Animation /*animation*/)
{
    const InputFilePtr entry = model().selectedEntry();
    if (entry) {
        const int n = entry->expectedStepCount(true);
        // A count of 0 also takes the plural form.
        m_steps->setText(n == 1 ? L("1 Step") : Lf("%lld Steps", qint64(n)));
        m_steps->setTint(model().frameColor());
    }
    m_steps->setVisible(bool(entry));

    const QImage cover = entry ? coverOf(*entry) : QImage();
    // Exactly one of cover and symbol is left unhidden; a hidden widget takes no room in the
    // layout.
    if (!cover.isNull()) {
        m_cover->setCover(cover, scale());
        m_cover->show();
        m_symbol->hide();
    } else {
        updateStateSymbol(m_symbol);
        m_cover->hide();
        m_symbol->show();
    }
    m_title->setText(balancedTitleLines(model().displayTitle()));
    m_message->setText(model().message());
}

} // namespace veltrine
