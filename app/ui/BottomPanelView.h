#pragma once

#include <QPointer>
#include <QWidget>

#include <QVariantAnimation>

namespace veltrine {

class AppState;
class AudioStreamsView;
class BottomColumnsLayout;
class StatusBarView;
class SubsListView;
class VideoStreamsView;

// The lower pane of the main window: the Sources, Audio and Subs lists in
// three columns (BottomColumnsLayout), then the status bar. The Subs list
// measures its content; the first width is applied at once, every later one
// glides over the panel spring's time.
class BottomPanelView : public QWidget {
    Q_OBJECT
public:
    explicit BottomPanelView(AppState& appState, QWidget* parent = nullptr);

    double subsContentWidth() const;
    // A width the Subs list measured: at once while none is known yet (0),
    // otherwise animated.
    void reportSubsWidth(double width);

    BottomColumnsLayout* columnsLayout() const { return m_columns; }
    VideoStreamsView* sourcesList() const { return m_sources; }
    AudioStreamsView* audioList() const { return m_audio; }
    SubsListView* subsList() const { return m_subs; }
    StatusBarView* statusBar() const { return m_statusBar; }
    QVariantAnimation* widthAnimation() const { return m_animation; }

private:
    BottomColumnsLayout* m_columns;
    VideoStreamsView* m_sources;
    AudioStreamsView* m_audio;
    SubsListView* m_subs;
    StatusBarView* m_statusBar;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace veltrine
