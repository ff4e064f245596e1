#pragma once

#include "StatusView.h"

class QLabel;

namespace veltrine {

class SymbolView;

// Idle: the pulsing tray over the invitation to drop files. The window's only
// drop target: local files, disc images and BDMV folders dropped while idle go
// to handleFileDrop; anything else is refused. No hover look.
class IdleStatusView : public StatusView {
    Q_OBJECT
public:
    explicit IdleStatusView(AppState& model, QWidget* parent = nullptr);

    SymbolView* symbol() const { return m_symbol; }
    QLabel* firstLine() const { return m_first; }
    QLabel* secondLine() const { return m_second; }

protected:
    void refresh(Animation animation) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    SymbolView* m_symbol;
    QLabel* m_first;
    QLabel* m_second;
};

} // namespace veltrine
