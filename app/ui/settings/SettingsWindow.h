#pragma once

#include "SettingsServices.h"

#include <QList>
#include <QVariantAnimation>
#include <QWidget>

class QButtonGroup;
class QToolButton;

namespace veltrine {

class AnimatedPane;
class EncodingSettingsView;
class FilesSettingsView;
class GeneralSettingsView;
class SettingsManager;

// The settings window's content: a bar of three tabs ("General",
// "Defaults", "Files") over the shown tab's page. Every page sits in an
// AnimatedPane; the panes share one height, which starts at 0, takes the
// first page's height at once and then follows each new measurement over
// 0.22 s (ease-in-out), the window's size with it. Escape closes the window
// while it is active; with a drop-down open it closes the list only.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    enum Tab { general, defaults, files };

    SettingsWindow(SettingsManager& settings, SettingsServices services, QWidget* parent = nullptr);

    // Builds every text again in the current language, in place.
    void retranslate();

    int currentTab() const { return m_current; }
    void setCurrentTab(int tab);
    QToolButton* tabButton(int tab) const;
    AnimatedPane* pane(int tab) const { return m_panes.value(tab); }

    GeneralSettingsView* generalView() const { return m_general; }
    EncodingSettingsView* defaultsView() const { return m_defaults; }
    FilesSettingsView* filesView() const { return m_files; }

    // The shared height the panes give their pages (0 before the first measurement).
    int paneHeight() const { return m_height; }
    // The height the panes have right now (differs while animating).
    int shownHeight() const { return m_shown; }
    // A measured page height: ≤ 0 or equal changes nothing; the first value
    // applies at once; later values animate.
    void updateHeight(int measured);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyHeight(int height);

    QList<AnimatedPane*> m_panes;
    QButtonGroup* m_tabs;
    QWidget* m_tabBar;
    QWidget* m_paneArea;
    GeneralSettingsView* m_general;
    EncodingSettingsView* m_defaults;
    FilesSettingsView* m_files;
    QVariantAnimation m_animation;
    int m_current = general;
    int m_height = 0;
    int m_shown = 0;
};

} // namespace veltrine
