#pragma once

#include "AppState.h"
#include "CustomCRFPopover.h"

#include <QList>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace veltrine {

class GroupBox;
class StateTint;

// The settings panel right of the left panel: the selected entry's Output,
// Video, Audio and Subtitles settings. It keeps no copy of them: every control
// shows a field of the model's settings mirror and the user's actions write
// it (the model copies each write into the selected entry). Showing a value
// never writes it: the controls are set under signal blockers and write only
// from user actions. Editable only in Ready.
class RightPanelView : public QWidget {
    Q_OBJECT
public:
    explicit RightPanelView(AppState& appState, QWidget* parent = nullptr);

    // --- Rules the groups share ---
    bool isReady() const;
    // A track list can be edited: it has a track and the panel is Ready.
    bool canEditTracks(const QList<TrackInfo>& tracks) const;
    // The subtitle mode as shown: none while embed is stored but the output
    // cannot carry embedded subtitles.
    SubtitleModeSetting effectiveSubtitleMode() const;
    // PGS subtitle tracks, and those of them that are forced, in list order.
    static QList<TrackInfo> pgsSubtitleTracks(const QList<TrackInfo>& tracks);
    static QList<TrackInfo> forcedPGSSubtitleTracks(const QList<TrackInfo>& tracks);
    // A slider value as the whole CRF it stores: halves away from zero.
    static int roundedCRF(double value);
    // The burn-in menu's text for a track: its language's name (English names:
    // Qt knows none in other languages), the code itself when unknown,
    // "Track n" without a code; then " (title)" or " (Forced)".
    static QString burnInTrackTitle(const TrackInfo& track);

    // The Subtitles group's mode choice: a burn-in without a chosen track
    // first picks the forced or the first PGS track, then stores the mode.
    void setSubtitleMode(SubtitleModeSetting mode);

    bool showCustomCRFPopover() const { return m_showCustomCRFPopover; }
    void setShowCustomCRFPopover(bool show);

    // Brings every control up to the model now (normally one queued refresh
    // follows a burst of model changes).
    void refresh();

    // For tests and screenshots.
    GroupBox* outputBox() const { return m_outputBox; }
    GroupBox* videoBox() const { return m_videoBox; }
    GroupBox* audioBox() const { return m_audioBox; }
    GroupBox* subtitlesBox() const { return m_subtitlesBox; }
    QLineEdit* folderField() const { return m_folderField; }
    QLineEdit* nameField() const { return m_nameField; }
    QToolButton* folderButton() const { return m_folderButton; }
    bool isFolderSymbolDimmed() const { return m_folderSymbolDimmed; }
    QComboBox* formatMenu() const { return m_formatMenu; }
    QComboBox* containerMenu() const { return m_containerMenu; }
    QCheckBox* enhanceBox() const { return m_enhanceBox; }
    QCheckBox* swapBox() const { return m_swapBox; }
    QCheckBox* passthroughBox() const { return m_passthroughBox; }
    QCheckBox* copy2DBox() const { return m_copy2DBox; }
    QComboBox* encoderMenu() const { return m_encoderMenu; }
    QComboBox* qualityMenu() const { return m_qualityMenu; }
    QPushButton* crfButton() const { return m_crfButton; }
    CustomCRFPopover* crfPopover() const { return m_popover; }
    QComboBox* normalizationMenu() const { return m_normalizationMenu; }
    QComboBox* channelsMenu() const { return m_channelsMenu; }
    QComboBox* modeMenu() const { return m_modeMenu; }
    QComboBox* trackMenu() const { return m_trackMenu; }
    // Every caption (row labels and group captions), in the order built.
    QList<QLabel*> captions() const { return m_captions; }
    QLabel* caption(const QString& objectName) const;

    StateTint* tint() const { return m_tint; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A menu's entries as shown: text and value; a null value is a separator.
    struct MenuItem {
        QString text;
        QVariant value;
        bool operator==(const MenuItem&) const = default;
    };
    enum class TrackMenuForm { none, embed, burnIn };

    QWidget* buildOutputGroup();
    QWidget* buildVideoGroup();
    QWidget* buildAudioGroup();
    QWidget* buildSubtitlesGroup();
    QLabel* makeCaption(const char* objectName, QWidget* parent);
    void retranslate();
    void scheduleRefresh();
    void refreshOutput(bool ready);
    void refreshVideo(bool ready);
    void refreshAudio(bool ready);
    void refreshSubtitles();
    void setFolderSymbolDimmed(bool dimmed);
    void applySchemeColors();
    // Replaces a menu's entries when they differ from `items`; signals blocked.
    static void setMenuItems(QComboBox* menu, const QList<MenuItem>& items);
    static void showData(QComboBox* menu, const QVariant& value);

    void containerChosen(int index);
    void trackChosen(int index);
    void openCustomCRFPopover();

    AppState& m_appState;
    bool m_refreshQueued = false;
    bool m_showCustomCRFPopover = false;
    bool m_folderSymbolDimmed = false;
    QColor m_folderSymbolColor;
    VideoQualitySetting m_lastQuality;
    TrackMenuForm m_trackMenuForm = TrackMenuForm::none;

    StateTint* m_tint = nullptr;
    QList<QLabel*> m_captions;
    GroupBox* m_outputBox = nullptr;
    GroupBox* m_videoBox = nullptr;
    GroupBox* m_audioBox = nullptr;
    GroupBox* m_subtitlesBox = nullptr;
    QLineEdit* m_folderField = nullptr;
    QToolButton* m_folderButton = nullptr;
    QLineEdit* m_nameField = nullptr;
    QComboBox* m_formatMenu = nullptr;
    QLabel* m_containerCaption = nullptr;
    QComboBox* m_containerMenu = nullptr;
    QCheckBox* m_enhanceBox = nullptr;
    QCheckBox* m_swapBox = nullptr;
    QCheckBox* m_passthroughBox = nullptr;
    QCheckBox* m_copy2DBox = nullptr;
    QComboBox* m_encoderMenu = nullptr;
    QComboBox* m_qualityMenu = nullptr;
    QPushButton* m_crfButton = nullptr;
    QPointer<CustomCRFPopover> m_popover;
    QComboBox* m_normalizationMenu = nullptr;
    QComboBox* m_channelsMenu = nullptr;
    QComboBox* m_modeMenu = nullptr;
    QComboBox* m_trackMenu = nullptr;
};

} // namespace veltrine
