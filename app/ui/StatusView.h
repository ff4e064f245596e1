#pragma once

#include "Animations.h"
#include "Color.h"

#include <QList>
#include <QString>
#include <QWidget>

class QLabel;

namespace veltrine {

class AppState;
class SymbolView;

// The common ground of the status views drawn over the drop well: the model,
// the scale (height ÷ 218.5) and one coalesced refresh. The model announces
// every store, equal values too, so a burst of changes ends in a single queued
// refresh; the animation of the change is read in the change slot (its scope
// is gone by the time the refresh runs) and carried along.
class StatusView : public QWidget {
    Q_OBJECT
public:
    explicit StatusView(AppState& model, QWidget* parent = nullptr);

    AppState& model() const { return m_model; }
    // Sizes given "× scale" are multiplied by this.
    qreal scale() const { return height() / 218.5; }

    // Runs a waiting refresh now (tests, screenshots).
    void refreshNow();
    int refreshCount() const { return m_refreshes; }

    static constexpr int defaultSpacing = 8;

protected:
    // Builds what the view shows from the model; idempotent.
    virtual void refresh(Animation animation) = 0;
    void scheduleRefresh();
    void resizeEvent(QResizeEvent* event) override;
    // Refreshes on these model notifications, plus the language and the scale.
    template <class Sender, class Signal>
    void refreshOn(Sender* sender, Signal signal)
    {
        connect(sender, signal, this, &StatusView::scheduleRefresh);
    }
    // The state symbol as every status view shows it: the model's symbol,
    // its colours, 50 × scale, bold.
    void updateStateSymbol(SymbolView* symbol);

private:
    AppState& m_model;
    bool m_pending = false;
    Animation m_animation = Animation::none;
    int m_refreshes = 0;
};

// A text drawn as two copies laid over each other: the primary text colour at
// 0.5 and the tint at 0.25 (the step count, the step and stage lines).
class TintedTextLabel : public QWidget {
    Q_OBJECT
public:
    explicit TintedTextLabel(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setTint(const Color& tint);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    Color m_tint;
};

// A small symbol beside a text, both 1 point down: the Ready and Error views'
// message line.
class MessageLine : public QWidget {
    Q_OBJECT
public:
    MessageLine(const QString& symbol, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateIcon();
    QString m_symbol;
    QLabel* m_icon;
    QLabel* m_text;
};

// A label in the subheadline style, centred, optionally semibold.
QLabel* makeSubheadline(QWidget* parent, bool semibold);

} // namespace veltrine
