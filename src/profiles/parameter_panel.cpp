/*
 * Binds a fixed set of combo boxes to one format section of a settings file. edt1Change fills the
 * boxes from stored values, the profile's seed values and literal defaults. Each user pick or edit
 * writes back through writableSettings, which seeds the section from the profile once per format
 * code. typed_ marks boxes whose text was typed rather than picked, so their stored index becomes
 * -1. When keepsEdits_ is set, picks and typing write nothing, and leaving an editable box only
 * checks it, sending the focus back if the check fails.
 */
#include "parameter_panel.h"

#include "parameter_item_delegate.h"
#include "parameter_key_filter.h"
#include "parameter_values.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"
#include "profile_file.h"
#include "profile_seed.h"
#include "rate_values.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace zelvo {

namespace {

void showMessage(const QString& text)
{
    prompts().ask({text, applicationTitle(), PromptIcon::None, PromptButton::Ok});
}

// A number that cannot be read stops the change with the program's usual error box.
void showConversionError(const QString& error)
{
    prompts().ask(
        {error + QLatin1Char('.'), applicationTitle(), PromptIcon::Error, PromptButton::Ok});
}

// Stored values of one section, falling back to the profile's own defaults for keys
// never written, and to the panel's defaults after that.
class StoredValues {
public:
    // Key names are lower-cased on both sides so lookups ignore case; a key present in the file
    // shadows the seed even when its stored text is empty.
    StoredValues(const IniFile& settings, const QString& section, const TKeyValues& seed)
        : settings_(settings), section_(section)
    {
        for (const QString& k : settings.readSection(section))
            keys_.insert(k.toLower());
        for (const auto& [key, value] : seed)
            seed_.insert(key.toLower(), value);
    }

    bool has(const QString& key) const
    {
        return keys_.contains(key.toLower()) || seed_.contains(key.toLower());
    }

    QString text(const QString& key, const QString& def) const
    {
        // The file wins only when the key was written there; otherwise the seed's value is used,
        // then def.
        if (keys_.contains(key.toLower()))
            return settings_.readString(section_, key, def);
        return seed_.value(key.toLower(), def);
    }

    int index(const QString& key) const
    {
        // A seed value that parseWholeNumber rejects falls back to 0, as does a key found nowhere.
        if (keys_.contains(key.toLower()))
            return settings_.readInteger(section_, key, 0);
        int v = 0;
        return parseWholeNumber(seed_.value(key.toLower()), &v) ? v : 0;
    }

private:
    // Held by reference: a StoredValues must not outlive the IniFile it was built from.
    const IniFile& settings_;
    QString section_;
    QSet<QString> keys_;
    QHash<QString, QString> seed_;
};

} // namespace

TParameterPanel::TParameterPanel(const TParameterBoxes& boxes, std::function<QString()> currentCode,
                                 std::function<QString()> settingsPath,
                                 std::function<QString()> profilePath, QObject* parent)
    : QObject(parent), b_(boxes), currentCode_(std::move(currentCode)),
      settingsPath_(std::move(settingsPath)), profilePath_(std::move(profilePath))
{
    // Every audio and video box gets the row delegate and NoInsert, so Enter never adds typed text
    // to the list as a new item.
    for (QComboBox* box :
         videoBoxes() + QList<QComboBox*>{b_.cmbSamplerate, b_.cmbAudioBitRate, b_.cmbAudioEncoder,
                                          b_.cmbChannel, b_.cmbVolume}) {
        box->setItemDelegate(new TParameterItemDelegate(box));
        box->setInsertPolicy(QComboBox::NoInsert);
        if (box->isEditable()) {
            box->setCompleter(nullptr); // no inline completion: the text is what was typed
            // Leaving a box must not turn typed text into a pick of the matching item;
            // the leave check decides what is stored.
            QObject::disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
        }
    }
    // The filters take the line edits as parents, so these bare news are freed together with the
    // boxes.
    new TParameterKeyFilter(TParameterKeyFilter::Rule::FrameSize, b_.cmbVideoSize->lineEdit());
    for (QComboBox* box : {b_.cmbVideoBitRate, b_.cmbSamplerate, b_.cmbAudioBitRate})
        new TParameterKeyFilter(TParameterKeyFilter::Rule::Digits, box->lineEdit());
    // Zoom's items are fixed here rather than read from the profile like the other lists.
    b_.cmbZoom->addItems(zoomItems());
    // Quality and target size are typed or picked, and written as soon as they read as a
    // value; leaving the box with anything else is refused.
    for (QComboBox* box : {b_.cmbQuality, b_.cmbTargetSize}) {
        // Quality and target size boxes are optional; a panel without them skips their wiring.
        if (!box)
            continue;
        box->setItemDelegate(new TParameterItemDelegate(box));
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr);
        QObject::disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
        // The panel watches focus-out on these boxes itself; see eventFilter.
        box->installEventFilter(this);
        // change is a member-function pointer called through this, so the same two lambdas serve
        // both boxes.
        const auto change = box == b_.cmbQuality ? &TParameterPanel::cmbQualityChange
                                                 : &TParameterPanel::cmbTargetSizeChange;
        connect(box, &QComboBox::activated, this, [this, box, change] {
            // A pick clears the typed mark so chosenIndex reports the item; typing sets it,
            // marking the text as no list item.
            typed_.remove(box);
            if (!keepsEdits_)
                (this->*change)();
        });
        connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, box, change] {
            typed_.insert(box);
            if (!keepsEdits_)
                (this->*change)();
        });
    }
    if (b_.cmbQuality)
        new TParameterKeyFilter(TParameterKeyFilter::Rule::Digits, b_.cmbQuality->lineEdit());
    if (b_.cmbDeinterlace) {
        b_.cmbDeinterlace->addItems(deinterlaceItems());
        connectPick(b_.cmbDeinterlace, &TParameterPanel::cmbDeinterlaceChange);
    }

    // Only the user's own picks and typing write; filling the boxes never does.
    connect(b_.cmbVideoSize, &QComboBox::activated, this, [this](int index) {
        // Typing in the frame size only marks it typed, so the size is checked and written by
        // cmbVideoSizeExit when focus leaves, not on every keystroke.
        typed_.remove(b_.cmbVideoSize);
        if (!keepsEdits_)
            cmbVideoSizeSelect(index);
    });
    connect(b_.cmbVideoSize->lineEdit(), &QLineEdit::textEdited, this,
            [this] { typed_.insert(b_.cmbVideoSize); });
    // Focus-out on these four boxes reaches eventFilter's leave checks.
    for (QComboBox* box :
         {b_.cmbVideoSize, b_.cmbVideoBitRate, b_.cmbSamplerate, b_.cmbAudioBitRate})
        box->installEventFilter(this);
    // These write on every edited keystroke as well as on picks; text that checkNumber refuses
    // shows its message at once.
    connectEditable(b_.cmbVideoBitRate);
    connectEditable(b_.cmbSamplerate);
    connectEditable(b_.cmbAudioBitRate);
    connectPick(b_.cmbFrameRate, &TParameterPanel::cmbFrameRateChange);
    connectPick(b_.cmbVideoEncoder, &TParameterPanel::cmbVideoEncoderChange);
    connectPick(b_.cmbZoom, &TParameterPanel::cmbZoomChange);
    connectPick(b_.cmbAudioEncoder, &TParameterPanel::cmbAudioEncoderChange);
    connectPick(b_.cmbChannel, &TParameterPanel::cmbChannelChange);
    connectPick(b_.cmbVolume, &TParameterPanel::cmbVolumeChange);
    // The settings dialog has a "Default" of its own.
    if (b_.btnDefault)
        connect(b_.btnDefault, &QPushButton::clicked, this, &TParameterPanel::btnDefaultClick);
}

// Pick-only boxes write on activated alone, which Qt emits for user picks and not for
// setCurrentIndex, so filling the boxes never writes.
void TParameterPanel::connectPick(QComboBox* box, void (TParameterPanel::*reaction)())
{
    connect(box, &QComboBox::activated, this, [this, reaction] {
        if (!keepsEdits_)
            (this->*reaction)();
    });
}

// Deinterlace joins the video group only when the panel has that box, so delegates and enabling
// cover it too.
QList<QComboBox*> TParameterPanel::videoBoxes() const
{
    QList<QComboBox*> boxes = {b_.cmbVideoSize, b_.cmbVideoBitRate, b_.cmbFrameRate,
                               b_.cmbVideoEncoder, b_.cmbZoom};
    if (b_.cmbDeinterlace)
        boxes << b_.cmbDeinterlace;
    return boxes;
}

void TParameterPanel::connectEditable(QComboBox* box)
{
    // The box pointer picks the reaction; any box other than video bit rate or sample rate is
    // treated as audio bit rate.
    auto change = [this, box] {
        if (box == b_.cmbVideoBitRate)
            cmbVideoBitRateChange();
        else if (box == b_.cmbSamplerate)
            cmbSamplerateChange();
        else
            cmbAudioBitRateChange();
    };
    connect(box, &QComboBox::activated, this, [this, box, change] {
        typed_.remove(box);
        if (!keepsEdits_)
            change();
    });
    connect(box->lineEdit(), &QLineEdit::textEdited, this, [this, box, change] {
        typed_.insert(box);
        if (!keepsEdits_)
            change();
    });
}

// The section follows whatever code the callback returns at each call, so every read and write
// goes to the format current at that moment.
QString TParameterPanel::section() const
{
    return formatSectionName(currentCode_());
}

TProfileFile TParameterPanel::profile() const
{
    return TProfileFile(profilePath_());
}

// Seeding runs at most once per format code: seeded_ and seededCode_ remember the last seeded
// code, and edt1Change or seedProfile clear seeded_ to force another pass. Callers write through
// the returned IniFile.
IniFile TParameterPanel::writableSettings()
{
    IniFile settings(settingsPath_());
    const QString code = currentCode_();
    if (!seeded_ || seededCode_ != code) {
        seedProfileSettings(settings, profile(), code);
        seededCode_ = code;
        seeded_ = true;
    }
    return settings;
}

// Forces a fresh seed of the current section, even for the code already seeded.
void TParameterPanel::seedProfile()
{
    seeded_ = false;
    writableSettings();
}

// Typed text has no item, so -1 is stored as the index; for example, typing 700 into video bit
// rate stores iVideoBitRate -1 and paraVideoBitRate 700.
int TParameterPanel::chosenIndex(QComboBox* box) const
{
    return typed_.contains(box) ? -1 : box->currentIndex();
}

// A list the profile does not offer leaves the box empty; enableGroups later disables a group
// whose encoder box ended up empty.
void TParameterPanel::fillList(QComboBox* box, const TProfileFile& profile, const char* key)
{
    box->clear();
    const TProfileList list = profile.list(currentCode_(), QLatin1String(key));
    if (list.offered)
        box->addItems(list.items);
}

// Out-of-range indexes, including bad stored ones, clear the selection.
void TParameterPanel::selectIndex(QComboBox* box, int index)
{
    typed_.remove(box);
    box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

// Text matching an item regardless of case selects that item; other text is shown as typed. For
// example, 640X480 selects an item 640x480, while 700x400 stays typed.
void TParameterPanel::selectText(QComboBox* box, const QString& text)
{
    const int index = box->findText(text, Qt::MatchFixedString); // case ignored
    if (index >= 0) {
        selectIndex(box, index);
        return;
    }
    setTypedText(box, text);
}

void TParameterPanel::setTypedText(QComboBox* box, const QString& text)
{
    // Index -1 first, so the edit text is not replaced by an item's text afterwards.
    box->setCurrentIndex(-1);
    box->setEditText(text);
    typed_.insert(box);
}

// The same colour is forced into all three colour groups, black when enabled and the application's
// disabled text colour otherwise.
void TParameterPanel::setBoxEnabled(QComboBox* box, bool enabled)
{
    QPalette p = box->palette();
    const QColor colour = enabled
                              ? QColor(Qt::black)
                              : QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(g, QPalette::Text, colour);
        p.setColor(g, QPalette::ButtonText, colour);
    }
    box->setPalette(p);
    box->setEnabled(enabled);
}

// Reloads every box for the current format: lists from the profile first, then the choices from
// the stored section. Marks left over from the previous format are dropped before filling.
void TParameterPanel::edt1Change()
{
    const QString code = currentCode_();
    const TProfileFile prof = profile();
    const IniFile settings(settingsPath_());
    const StoredValues stored(settings, section(), profileSeedValues(prof, code));
    seeded_ = false; // the file may have changed since the last write
    typed_.clear();

    fillLists();

    // A zoom of null or empty leaves the zoom box as it was; otherwise the fixed items are rebuilt
    // and the stored value is picked.
    const QString zoom = stored.text(QStringLiteral("paraZoom"), QStringLiteral("full"));
    if (zoom != QLatin1String("null") && !zoom.isEmpty()) {
        b_.cmbZoom->clear();
        b_.cmbZoom->addItems(zoomItems());
        selectIndex(b_.cmbZoom, zoomIndex(zoom));
    }

    // Sizes and rates are restored by text, so a value missing from the new list stays visible as
    // typed text; pick-only boxes are restored by index.
    selectText(b_.cmbVideoSize,
               stored.text(QStringLiteral("paraVideoSize"), QStringLiteral("320x240")));
    selectText(b_.cmbVideoBitRate,
               stored.text(QStringLiteral("paraVideoBitRate"), QStringLiteral("768")));
    selectIndex(b_.cmbFrameRate, stored.index(QStringLiteral("iFrameRate")));
    selectIndex(b_.cmbVideoEncoder, stored.index(QStringLiteral("iVideoEncoder")));
    selectText(b_.cmbSamplerate,
               stored.text(QStringLiteral("paraSampleRate"), QStringLiteral("44100")));
    selectText(b_.cmbAudioBitRate,
               stored.text(QStringLiteral("paraAudioBitRate"), QStringLiteral("96")));
    selectIndex(b_.cmbAudioEncoder, stored.index(QStringLiteral("iAudioEncoder")));
    selectIndex(b_.cmbChannel, stored.index(QStringLiteral("iChannel")));
    selectIndex(b_.cmbVolume, stored.index(QStringLiteral("iVolume")));
    if (b_.cmbDeinterlace)
        selectIndex(b_.cmbDeinterlace,
                    deinterlaceIndex(stored.text(QStringLiteral("paraDeinterlace"), QString())));
    // Quality comes after the encoder because fillQuality reads the encoder box, which must
    // already hold its stored choice.
    fillQuality(stored.text(QStringLiteral("paraQuality"), QString()));
    fillTargetSize(stored.text(QStringLiteral("paraTargetSize"), QString()));
    enableGroups();
}

// Empty when the shown encoder has no engine name; qualityScaleOf then receives that empty name.
QString TParameterPanel::chosenVideoEncoder() const
{
    return videoEncoderEngineName(b_.cmbVideoEncoder->currentText()).value_or(QString());
}

// Without a scale for the encoder, the box holds only the off item. A stored value off the scale,
// or no stored value at all, falls back to item 0.
void TParameterPanel::fillQuality(const QString& stored)
{
    QComboBox* box = b_.cmbQuality;
    if (!box)
        return;
    const auto scale = qualityScaleOf(chosenVideoEncoder());
    box->clear();
    box->addItems(scale ? scale->items : QStringList{rateOffText()});
    // Every item shows without scrolling.
    box->setMaxVisibleItems(box->count());
    if (!scale || !storedQuality(stored, *scale))
        selectIndex(box, 0);
    else
        selectText(box, stored.trimmed());
}

void TParameterPanel::fillTargetSize(const QString& stored)
{
    QComboBox* box = b_.cmbTargetSize;
    if (!box)
        return;
    box->clear();
    box->addItems(targetSizeItems());
    box->setMaxVisibleItems(box->count());
    // Unreadable or zero target sizes select item 0; anything else is shown by its text.
    const auto bytes = parseTargetSize(stored);
    if (!bytes || *bytes == 0)
        selectIndex(box, 0);
    else
        selectText(box, stored.trimmed());
}

// Zoom, deinterlace, quality and target size are not profile lists and are filled elsewhere.
void TParameterPanel::fillLists()
{
    const TProfileFile prof = profile();
    fillList(b_.cmbVideoSize, prof, "VideoSize");
    fillList(b_.cmbVideoBitRate, prof, "VideoBitRate");
    fillList(b_.cmbFrameRate, prof, "FrameRate");
    fillList(b_.cmbVideoEncoder, prof, "VideoEncoder");
    fillList(b_.cmbAudioBitRate, prof, "AudioBitRate");
    fillList(b_.cmbSamplerate, prof, "SampleRate");
    fillList(b_.cmbAudioEncoder, prof, "AudioEncoder");
    fillList(b_.cmbChannel, prof, "Channel");
    fillList(b_.cmbVolume, prof, "Volume");
}

// Puts the stored choices back without refilling the lists. The stored index is trusted when its
// item matches the stored text; otherwise the text is used.
void TParameterPanel::restoreByIndex()
{
    const TProfileFile prof = profile();
    const IniFile settings(settingsPath_());
    const StoredValues stored(settings, section(), profileSeedValues(prof, currentCode_()));
    typed_.clear();

    // index and para are stored key names; def is used only when neither the file nor the seed has
    // para.
    struct Restored {
        QComboBox* box;
        const char* index;
        const char* para; // null for the pick-only lists
        const char* def;
    };
    const Restored boxes[] = {
        {b_.cmbVideoSize, "iVideoSize", "paraVideoSize", "320x240"},
        {b_.cmbVideoBitRate, "iVideoBitRate", "paraVideoBitRate", "800"},
        {b_.cmbFrameRate, "iFrameRate", nullptr, nullptr},
        {b_.cmbVideoEncoder, "iVideoEncoder", nullptr, nullptr},
        {b_.cmbSamplerate, "iSampleRate", "paraSampleRate", "44100"},
        {b_.cmbAudioBitRate, "iAudioBitRate", "paraAudioBitRate", "96"},
        {b_.cmbChannel, "iChannel", nullptr, nullptr},
        {b_.cmbVolume, "iVolume", nullptr, nullptr},
        {b_.cmbAudioEncoder, "iAudioEncoder", nullptr, nullptr},
    };
    for (const Restored& r : boxes) {
        const int index = stored.index(QLatin1String(r.index));
        if (!r.para) {
            selectIndex(r.box, index);
            continue;
        }
        const QString para = QLatin1String(r.para);
        const QString text = stored.text(para, QLatin1String(r.def));
        // The stored text is the value: a size typed into the main panel is stored with
        // index 0, and showing item 0 instead would store item 0 on "Ok".
        const bool itemIsTheValue =
            index >= 0 && index < r.box->count() &&
            (!stored.has(para) || r.box->itemText(index).compare(text, Qt::CaseInsensitive) == 0);
        // For example, iVideoBitRate 2 with paraVideoBitRate 800 selects item 2 if it reads 800.
        // If item 2 reads 1000, 800 is shown typed. With no para stored, item 2 is trusted. An
        // out-of-range index with no para stored clears the box.
        if (itemIsTheValue)
            selectIndex(r.box, index);
        else if (index < 0 || stored.has(para))
            setTypedText(r.box, text);
        else
            selectIndex(r.box, -1);
    }

    // center clears the zoom box; a zoom that zoomIndex does not find leaves it untouched.
    const QString zoom = stored.text(QStringLiteral("paraZoom"), QStringLiteral("full"));
    if (zoom == QLatin1String("center"))
        selectIndex(b_.cmbZoom, -1);
    else if (const int z = zoomIndex(zoom); z >= 0)
        selectIndex(b_.cmbZoom, z);
    if (b_.cmbDeinterlace)
        selectIndex(b_.cmbDeinterlace,
                    deinterlaceIndex(stored.text(QStringLiteral("paraDeinterlace"), QString())));
}

// A group's boxes are enabled only when the profile offered encoders for it. Quality also needs a
// scale for the chosen encoder, and target size needs either group.
void TParameterPanel::enableGroups()
{
    const QList<QComboBox*> video = videoBoxes();
    const QList<QComboBox*> audio = {b_.cmbSamplerate, b_.cmbAudioBitRate, b_.cmbAudioEncoder,
                                     b_.cmbChannel, b_.cmbVolume};
    // qMax keeps the visible-item count at least 1 for empty boxes.
    for (QComboBox* box : video + audio)
        box->setMaxVisibleItems(qMax(1, box->count()));
    const bool hasVideo = b_.cmbVideoEncoder->count() > 0;
    const bool hasAudio = b_.cmbAudioEncoder->count() > 0;
    for (QComboBox* box : video)
        setBoxEnabled(box, hasVideo);
    for (QComboBox* box : audio)
        setBoxEnabled(box, hasAudio);
    if (b_.cmbQuality)
        setBoxEnabled(b_.cmbQuality,
                      hasVideo && qualityScaleOf(chosenVideoEncoder()).has_value());
    if (b_.cmbTargetSize)
        setBoxEnabled(b_.cmbTargetSize, hasVideo || hasAudio);
}

// Refills a box straight from the profile's raw list value. A value of null, or an empty one when
// emptyDisables is set, empties and disables the box and returns false.
bool TParameterPanel::refillForDefault(QComboBox* box, const TProfileFile& prof, const char* key,
                                       bool emptyDisables)
{
    const QString value = prof.listValue(currentCode_(), QLatin1String(key));
    box->clear();
    // The typed mark is dropped since the box now holds only profile items.
    typed_.remove(box);
    if (value == QLatin1String("null") || (emptyDisables && value.isEmpty())) {
        box->setEditText(QString());
        setBoxEnabled(box, false);
        return false;
    }
    box->addItems(splitProfileList(value));
    box->setMaxVisibleItems(qMax(1, box->count()));
    setBoxEnabled(box, true);
    return true;
}

// Resets the section to the profile's defaults. The boxes are refilled and selected first, then
// each reaction runs as if picked, so every enabled value is written. Only the two sizes and two
// audio rates are refilled; the other lists keep their current items.
void TParameterPanel::btnDefaultClick()
{
    const QString code = currentCode_();
    const TProfileFile prof = profile();
    auto index = [&](const char* key) { return prof.defaultIndex(code, QLatin1String(key)); };

    refillForDefault(b_.cmbVideoSize, prof, "VideoSize", false);
    selectIndex(b_.cmbVideoSize, index("iVideoSize"));
    refillForDefault(b_.cmbVideoBitRate, prof, "VideoBitRate", false);
    selectIndex(b_.cmbVideoBitRate, index("iVideoBitRate"));
    selectIndex(b_.cmbFrameRate, index("iFrameRate"));
    selectIndex(b_.cmbVideoEncoder, index("iVideoEncoder"));
    // Zoom and deinterlace default to their first items.
    selectIndex(b_.cmbZoom, 0);
    if (b_.cmbDeinterlace)
        selectIndex(b_.cmbDeinterlace, 0);
    refillForDefault(b_.cmbAudioBitRate, prof, "AudioBitRate", true);
    refillForDefault(b_.cmbSamplerate, prof, "SampleRate", true);
    selectIndex(b_.cmbAudioBitRate, index("iAudioBitRate"));
    selectIndex(b_.cmbSamplerate, index("iSampleRate"));
    selectIndex(b_.cmbChannel, index("iChannel"));
    selectIndex(b_.cmbVolume, index("iVolume"));
    selectIndex(b_.cmbAudioEncoder, index("iAudioEncoder"));

    // A disabled box offers nothing to store: checking its empty text would only
    // report a bogus error (every audio profile has an empty frame size).
    auto run = [](QComboBox* box, auto reaction) {
        if (box->isEnabled())
            reaction();
    };
    run(b_.cmbVideoEncoder, [this] { cmbVideoEncoderChange(); });
    // The frame size goes through cmbVideoSizeExit rather than cmbVideoSizeSelect, so the default
    // size is checked and corrected before it is stored.
    run(b_.cmbVideoSize, [this] { cmbVideoSizeExit(); });
    run(b_.cmbFrameRate, [this] { cmbFrameRateChange(); });
    run(b_.cmbVideoBitRate, [this] { cmbVideoBitRateChange(); });
    run(b_.cmbZoom, [this] { cmbZoomChange(); });
    if (b_.cmbDeinterlace)
        run(b_.cmbDeinterlace, [this] { cmbDeinterlaceChange(); });
    run(b_.cmbAudioEncoder, [this] { cmbAudioEncoderChange(); });
    run(b_.cmbAudioBitRate, [this] { cmbAudioBitRateChange(); });
    run(b_.cmbSamplerate, [this] { cmbSamplerateChange(); });
    run(b_.cmbChannel, [this] { cmbChannelChange(); });
    run(b_.cmbVolume, [this] { cmbVolumeChange(); });
    // The row's own quality and size, or none.
    if (b_.cmbQuality) {
        // An empty profile value is stored as off.
        const QString q = prof.value(code, QStringLiteral("Quality")).trimmed();
        fillQuality(q);
        writableSettings().writeString(section(), QStringLiteral("paraQuality"),
                                       q.isEmpty() ? QStringLiteral("off") : q);
    }
    if (b_.cmbTargetSize) {
        const QString t = prof.value(code, QStringLiteral("TargetSize")).trimmed();
        fillTargetSize(t);
        writableSettings().writeString(section(), QStringLiteral("paraTargetSize"),
                                       t.isEmpty() ? QStringLiteral("off") : t);
    }
    enableGroups();
}

// Stores the picked item's index and its text together.
void TParameterPanel::cmbVideoSizeSelect(int index)
{
    IniFile settings = writableSettings();
    settings.writeInteger(section(), QStringLiteral("iVideoSize"), index);
    settings.writeString(section(), QStringLiteral("paraVideoSize"),
                         b_.cmbVideoSize->itemText(index));
}

// Item 1 is the fallback; a box with fewer than two items keeps its bad text.
void TParameterPanel::frameSizeNotValid()
{
    showMessage(QStringLiteral("Frame Size is not a valid value!"));
    if (b_.cmbVideoSize->count() > 1)
        selectIndex(b_.cmbVideoSize, 1);
}

// Splits at the last x; both parts must be whole, non-negative numbers, and text containing "as
// source" in any case passes untouched. Non-zero even sizes pass. Otherwise each side is rounded
// down to even, with 0 or 1 becoming 2, reported, and put in the box as typed text. For example,
// 641x0 becomes 640x2.
TParameterPanel::SizeCheck TParameterPanel::checkFrameSize()
{
    QComboBox* box = b_.cmbVideoSize;
    const QString original = box->currentText();
    if (original.contains(QLatin1String("as source"), Qt::CaseInsensitive))
        return SizeCheck::AsSource;
    const int x = original.lastIndexOf(QLatin1Char('x'));
    int width = 0, height = 0;
    if (x < 0 || !parseWholeNumber(original.left(x), &width) ||
        !parseWholeNumber(original.mid(x + 1), &height) || width < 0 || height < 0) {
        frameSizeNotValid();
        return SizeCheck::NotValid;
    }
    if (width % 2 == 0 && width != 0 && height % 2 == 0 && height != 0)
        return SizeCheck::Valid;
    auto even = [](int v) { return v - v % 2 == 0 ? 2 : v - v % 2; };
    const QString corrected = QStringLiteral("%1x%2").arg(even(width)).arg(even(height));
    prompts().ask(
        {QStringLiteral("Frame Size must be a multiple of 2.\nThe correct value:") + corrected,
         QStringLiteral("Input Error!"), PromptIcon::Error, PromptButton::Ok});
    box->setEditText(corrected);
    typed_.insert(box);
    return SizeCheck::Corrected;
}

// original is read before checkFrameSize may replace the text, and the index is looked up by that
// original, falling back to 0. The stored text is the corrected one: typing 641x480 stores
// iVideoSize 0 and paraVideoSize 640x480.
void TParameterPanel::cmbVideoSizeExit()
{
    QComboBox* box = b_.cmbVideoSize;
    const QString original = box->currentText();
    const SizeCheck check = checkFrameSize();
    if (check == SizeCheck::AsSource || check == SizeCheck::NotValid)
        return;
    const int index = box->findText(original, Qt::MatchFixedString);
    IniFile settings = writableSettings();
    settings.writeInteger(section(), QStringLiteral("iVideoSize"), index < 0 ? 0 : index);
    settings.writeString(section(), QStringLiteral("paraVideoSize"), box->currentText());
}

// Accepts exactly "as source" (case matters here), whole numbers, and decimal numbers for Decimal.
// On failure it shows the message and falls back to item 1.
bool TParameterPanel::checkNumber(QComboBox* box, NumberKind kind, const char* message)
{
    const QString text = box->currentText();
    if (text == QLatin1String("as source") || parseWholeNumber(text) ||
        (kind == NumberKind::Decimal && parseDecimalNumber(text)))
        return true;
    showMessage(QLatin1String(message));
    if (box->count() > 1)
        selectIndex(box, 1);
    return false;
}

// A corrected frame size counts as failing; the box then holds the corrected text.
bool TParameterPanel::checkBox(QComboBox* box)
{
    if (box == b_.cmbVideoSize) {
        const SizeCheck check = checkFrameSize();
        return check == SizeCheck::AsSource || check == SizeCheck::Valid;
    }
    if (box == b_.cmbVideoBitRate)
        return checkNumber(box, NumberKind::Whole, "Video BitRate is not a valid value!");
    if (box == b_.cmbSamplerate)
        return checkNumber(box, NumberKind::Whole, "Audio SampleRate is not a valid value!");
    return checkNumber(box, NumberKind::Decimal, "Audio BitRate is not a valid value!");
}

// Stops at the first enabled box that fails, in this order, and moves the focus to it; disabled
// boxes hold nothing to store and are skipped.
bool TParameterPanel::checkEditableBoxes()
{
    for (QComboBox* box :
         {b_.cmbVideoSize, b_.cmbVideoBitRate, b_.cmbSamplerate, b_.cmbAudioBitRate}) {
        if (box->isEnabled() && !checkBox(box)) {
            box->setFocus(Qt::OtherFocusReason);
            return false;
        }
    }
    return true;
}

// text is read before checkNumber may reselect item 1, but the write happens only when the check
// passed, so the read text is what gets stored.
void TParameterPanel::numberChange(QComboBox* box, NumberKind kind, const char* indexKey,
                                   const char* paraKey, const char* message)
{
    const QString text = box->currentText();
    if (!checkNumber(box, kind, message))
        return;
    IniFile settings = writableSettings();
    settings.writeInteger(section(), QLatin1String(indexKey), chosenIndex(box));
    settings.writeString(section(), QLatin1String(paraKey), text);
}

void TParameterPanel::cmbVideoBitRateChange()
{
    numberChange(b_.cmbVideoBitRate, NumberKind::Whole, "iVideoBitRate", "paraVideoBitRate",
                 "Video BitRate is not a valid value!");
}

void TParameterPanel::cmbSamplerateChange()
{
    numberChange(b_.cmbSamplerate, NumberKind::Whole, "iSampleRate", "paraSampleRate",
                 "Audio SampleRate is not a valid value!");
}

void TParameterPanel::cmbAudioBitRateChange()
{
    numberChange(b_.cmbAudioBitRate, NumberKind::Decimal, "iAudioBitRate", "paraAudioBitRate",
                 "Audio BitRate is not a valid value!");
}

void TParameterPanel::cmbFrameRateChange()
{
    IniFile settings = writableSettings();
    settings.writeInteger(section(), QStringLiteral("iFrameRate"), b_.cmbFrameRate->currentIndex());
    settings.writeString(section(), QStringLiteral("paraFrameRate"),
                         b_.cmbFrameRate->currentText());
}

// The index is written even when the shown name has no engine. The engine name, the quality
// adjustment and the H.264 keys follow only when it has one.
void TParameterPanel::cmbVideoEncoderChange()
{
    IniFile settings = writableSettings();
    const QString display = b_.cmbVideoEncoder->currentText();
    settings.writeInteger(section(), QStringLiteral("iVideoEncoder"),
                          b_.cmbVideoEncoder->currentIndex());
    const std::optional<QString> engine = videoEncoderEngineName(display);
    if (!engine)
        return;
    settings.writeString(section(), QStringLiteral("paraVideoEncoder"), *engine);
    if (b_.cmbQuality) {
        // A quality stays only where the new encoder's scale holds it.
        const QString quality =
            settings.readString(section(), QStringLiteral("paraQuality"), QString());
        const auto scale = qualityScaleOf(*engine);
        // A quality that the new encoder's scale rejects becomes off; an empty one is left empty.
        if (!quality.isEmpty() && (!scale || !storedQuality(quality, *scale)))
            settings.writeString(section(), QStringLiteral("paraQuality"), QStringLiteral("off"));
        fillQuality(settings.readString(section(), QStringLiteral("paraQuality"), QString()));
        setBoxEnabled(b_.cmbQuality, scale.has_value());
    }
    // H.264 extras come from the profile row; any keys returned are written even when an error is
    // also reported.
    if (!isH264DisplayName(display))
        return;
    QString error;
    for (const auto& [key, value] : h264ExtraKeys(profile(), currentCode_(), &error))
        settings.writeString(section(), key, value);
    if (!error.isEmpty())
        showConversionError(error);
}

void TParameterPanel::cmbZoomChange()
{
    // An index with no zoom value writes nothing.
    const QString value = zoomValue(b_.cmbZoom->currentIndex());
    if (!value.isEmpty())
        writableSettings().writeString(section(), QStringLiteral("paraZoom"), value);
}

void TParameterPanel::cmbDeinterlaceChange()
{
    const QString value = deinterlaceValue(b_.cmbDeinterlace->currentIndex());
    if (!value.isEmpty())
        writableSettings().writeString(section(), QStringLiteral("paraDeinterlace"), value);
}

// Writes only settled values. Empty text or the off text (any case) stores off, text on the scale
// stores itself, and anything else waits for cmbQualityExit.
void TParameterPanel::cmbQualityChange()
{
    const QString text = b_.cmbQuality->currentText().trimmed();
    const auto scale = qualityScaleOf(chosenVideoEncoder());
    QString value;
    if (text.isEmpty() || text.compare(rateOffText(), Qt::CaseInsensitive) == 0)
        value = QStringLiteral("off");
    else if (scale && storedQuality(text, *scale))
        value = text;
    else
        return; // typing on, or off the scale: the leave check tells
    writableSettings().writeString(section(), QStringLiteral("paraQuality"), value);
}

// Blank, off or in-range text passes, as does an encoder without a scale. Otherwise the message
// gives the scale's bounds, and item 0 is selected and written.
void TParameterPanel::cmbQualityExit()
{
    const QString text = b_.cmbQuality->currentText().trimmed();
    const auto scale = qualityScaleOf(chosenVideoEncoder());
    if (!scale || text.isEmpty() || text.compare(rateOffText(), Qt::CaseInsensitive) == 0 ||
        storedQuality(text, *scale))
        return;
    showMessage(QStringLiteral("Quality must be from %1 to %2!").arg(scale->low).arg(scale->high));
    selectIndex(b_.cmbQuality, 0);
    cmbQualityChange();
}

// A size parsed as zero bytes stores off; unparseable text writes nothing.
void TParameterPanel::cmbTargetSizeChange()
{
    const QString text = b_.cmbTargetSize->currentText().trimmed();
    const auto bytes = parseTargetSize(text);
    if (!bytes)
        return; // the leave check tells
    writableSettings().writeString(section(), QStringLiteral("paraTargetSize"),
                                   *bytes == 0 ? QStringLiteral("off") : text);
}

// Unparseable text falls back to item 0, which cmbTargetSizeChange then writes from that item's
// text.
void TParameterPanel::cmbTargetSizeExit()
{
    if (parseTargetSize(b_.cmbTargetSize->currentText()))
        return;
    showMessage(QStringLiteral("Target Size is not a valid value!"));
    selectIndex(b_.cmbTargetSize, 0);
    cmbTargetSizeChange();
}

// The index is always written; the engine name only when the shown name maps to one.
void TParameterPanel::cmbAudioEncoderChange()
{
    IniFile settings = writableSettings();
    settings.writeInteger(section(), QStringLiteral("iAudioEncoder"),
                          b_.cmbAudioEncoder->currentIndex());
    if (const auto engine = audioEncoderEngineName(b_.cmbAudioEncoder->currentText()))
        settings.writeString(section(), QStringLiteral("paraAudioEncoder"), *engine);
}

void TParameterPanel::cmbChannelChange()
{
    IniFile settings = writableSettings();
    settings.writeInteger(section(), QStringLiteral("iChannel"), b_.cmbChannel->currentIndex());
    if (const auto value = channelValue(b_.cmbChannel->currentText()))
        settings.writeString(section(), QStringLiteral("paraChannel"), *value);
}

// The index is written even at -1. When the volume text fails to convert, no paraVolume is
// written, and the error is shown if one was given.
void TParameterPanel::cmbVolumeChange()
{
    IniFile settings = writableSettings();
    const int index = b_.cmbVolume->currentIndex();
    settings.writeInteger(section(), QStringLiteral("iVolume"), index);
    if (index < 0)
        return; // no item, no number to read
    QString error;
    if (const auto value = volumeValue(b_.cmbVolume->currentText(), &error))
        settings.writeString(section(), QStringLiteral("paraVolume"), *value);
    else if (!error.isEmpty())
        showConversionError(error);
}

// Handles focus-out only and returns false in every case, so the focus change itself is never
// blocked.
bool TParameterPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusOut)
        return false;
    auto* box = qobject_cast<QComboBox*>(watched);
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    // Opening the list or switching windows is not leaving the box.
    if (!box || reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason ||
        !box->isEnabled())
        return false;
    // In write-on-change mode only frame size, quality and target size run leave checks; the
    // number boxes were already checked on each edit.
    if (!keepsEdits_) {
        if (box == b_.cmbVideoSize)
            cmbVideoSizeExit();
        else if (box == b_.cmbQuality)
            cmbQualityExit();
        else if (box == b_.cmbTargetSize)
            cmbTargetSizeExit();
        return false;
    }
    // In keep-edits mode quality and target size are not checked on leave.
    if (box == b_.cmbQuality || box == b_.cmbTargetSize)
        return false;
    // Back into the box once the focus change under way has finished.
    if (!checkBox(box))
        QTimer::singleShot(0, box, [box] { box->setFocus(Qt::OtherFocusReason); });
    return false;
}

} // namespace zelvo
