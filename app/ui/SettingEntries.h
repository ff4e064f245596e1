#pragma once

#include "AudioNormalizationSettings.h"
#include "Localizer.h"
#include "VideoEncoderSetting.h"
#include "VideoOutputSetting.h"
#include "VideoQualitySetting.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QVariant>

#include <optional>
#include <vector>

namespace veltrine {

// One entry of a settings menu: the localisation key it shows and the value
// choosing it writes. A separator has no key.
template <class T>
struct SettingEntry {
    const char* key = nullptr;
    T value{};
    bool isSeparator() const { return key == nullptr; }
};

// The menus that the main window's settings panel and the settings window
// both offer: one definition, the same texts and values, in menu order.
const std::vector<SettingEntry<VideoOutputSetting>>& formatEntries(); // with its two separators
const std::vector<SettingEntry<VideoEncoderSetting>>& encoderEntries();
const std::vector<SettingEntry<VideoQualitySetting>>& qualityEntries();
const std::vector<SettingEntry<AudioNormalizationSettings>>& normalizationEntries();

// Fills a menu with looked-up entries, each carrying its value as item data;
// separators become menu separators. The current index is left at -1, and no
// signal is emitted.
template <class T>
void fillMenu(QComboBox* menu, const std::vector<SettingEntry<T>>& entries)
{
    const QSignalBlocker blocker(menu);
    menu->clear();
    for (const SettingEntry<T>& entry : entries) {
        if (entry.isSeparator())
            menu->insertSeparator(menu->count());
        else
            menu->addItem(L(entry.key), QVariant::fromValue(entry.value));
    }
    menu->setCurrentIndex(-1);
}

// The position of the item carrying `value`; -1 when no item carries it.
template <class T>
int indexOfValue(const QComboBox* menu, const T& value)
{
    for (int i = 0; i < menu->count(); ++i) {
        const QVariant data = menu->itemData(i);
        if (data.isValid() && data.canConvert<T>() && data.value<T>() == value)
            return i;
    }
    return -1;
}

// Shows `value` without writing anything back: the signals stay blocked, and
// a value no item carries marks no item.
template <class T>
void showValue(QComboBox* menu, const T& value)
{
    const QSignalBlocker blocker(menu);
    menu->setCurrentIndex(indexOfValue(menu, value));
}

// The value of the item at `index`; none for a separator or outside the menu.
template <class T>
std::optional<T> valueAt(const QComboBox* menu, int index)
{
    if (index < 0 || index >= menu->count())
        return std::nullopt;
    const QVariant data = menu->itemData(index);
    if (!data.isValid() || !data.canConvert<T>())
        return std::nullopt;
    return data.value<T>();
}

} // namespace veltrine
