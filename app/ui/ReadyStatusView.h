#pragma once

#include "StatusView.h"

#include <QImage>
#include <QUuid>

class QLabel;

namespace veltrine {

class InputFile;
class MessageLine;
class SymbolView;

// A disc's cover picture with rounded corners and a soft shadow, 64 × scale
// high; the shadow is made when the size changes, never while painting.
class CoverView : public QWidget {
    Q_OBJECT
public:
    explicit CoverView(QWidget* parent = nullptr);
    void setCover(const QImage& image, qreal scale);
    QSize sizeHint() const override;
    // The picture's size as drawn, without the shadow's room.
    QSize pictureSize() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QImage m_scaled;
    QImage m_shadow;
    QSize m_picture;
    qreal m_scale = 1;
    int m_margin = 0;
};

// Ready: the step count, the disc's cover or the state symbol (bouncing once
// when it comes on screen), the balanced title and the message beside a check
// mark.
class ReadyStatusView : public StatusView {
    Q_OBJECT
public:
    explicit ReadyStatusView(AppState& model, QWidget* parent = nullptr);

    TintedTextLabel* stepCount() const { return m_steps; }
    SymbolView* symbol() const { return m_symbol; }
    CoverView* cover() const { return m_cover; }
    QLabel* title() const { return m_title; }
    MessageLine* messageLine() const { return m_message; }

    // The decoded cover of a disc entry, or a null image: decoded once per
    // entry (by id) with Qt's allocation limit, so bytes from a disc never
    // decode while painting.
    static QImage coverOf(const InputFile& entry);
    static int coverDecodeCount();

protected:
    void refresh(Animation animation) override;

private:
    TintedTextLabel* m_steps;
    SymbolView* m_symbol;
    CoverView* m_cover;
    QLabel* m_title;
    MessageLine* m_message;
};

} // namespace veltrine
