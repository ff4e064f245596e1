#pragma once

#include "StatusView.h"

class QLabel;

namespace veltrine {

class MessageLine;
class SymbolView;

// Error: the state symbol (bouncing once when it comes on screen), the dropped
// item's name exactly as stored, and the message beside a warning triangle.
class ErrorStatusView : public StatusView {
    Q_OBJECT
public:
    explicit ErrorStatusView(AppState& model, QWidget* parent = nullptr);

    SymbolView* symbol() const { return m_symbol; }
    QLabel* title() const { return m_title; }
    MessageLine* messageLine() const { return m_message; }

protected:
    void refresh(Animation animation) override;

private:
    SymbolView* m_symbol;
    QLabel* m_title;
    MessageLine* m_message;
};

} // namespace veltrine
