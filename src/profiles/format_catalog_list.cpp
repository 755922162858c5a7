/*
 * Drives the format drop-down: a hidden, owner-drawn list that opens upward above a read-only box,
 * filled from the fixed catalog through a TFormatTable and an ini settings file. BuildList fills
 * the table first, then adds a header row for each category and entry rows under the ones stored
 * as expanded. toggleCategory later inserts or removes entry rows in place, and each row carries
 * its own TItemInfo. Key and mouse events of the whole application pass through eventFilter, which
 * routes those on the list viewport and the box to the lst1 and edt1 handlers, and hides the list
 * on a left press elsewhere or on deactivation. The settings path is asked for anew on every read
 * and write.
 */
#include "format_catalog_list.h"

#include "catalog_icons.h"
#include "catalog_item_delegate.h"
#include "catalog_row.h"
#include "platform/ini_file.h"

#include <QApplication>
#include <QCursor>
#include <QDateTime>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace zelvo {

namespace {

// Ini section holding the chosen FormatName and FormatCode.
const QString kSettings = QStringLiteral("settings");
// Ini section whose keys are category numbers and whose values are their collapsed states.
const QString kLstFormat = QStringLiteral("lstformat");
// Fallback text of the FormatName key when nothing is stored.
const QString kDefaultName = QStringLiteral("Apple iPod Video MPEG-4 Movie (*.mp4)");
// Must match the rgb string in setBackground, which paints the same colour through the style
// sheet.
const QColor kListColour(246, 247, 248);
constexpr int kGlyphWidth = 20; // a press left of this toggles a category
constexpr int kGap = 1;         // between the list's bottom and the format box
// Categories from this number up take their icon from the modern list, at index number minus this.
constexpr int kFirstModernCategory = 30;

// Tolerates null, since edDirectory may be null.
void setBackground(QWidget* w)
{
    if (!w)
        return;
    QPalette p = w->palette();
    p.setColor(QPalette::Base, kListColour);
    w->setPalette(p);
    // The skins style every list and edit; a widget's own sheet wins over them.
    w->setStyleSheet(QStringLiteral("background-color: rgb(246, 247, 248);"));
}

} // namespace

// imageList1_ starts on the video list, so painting has a list before BuildList runs.
TFormatCatalogList::TFormatCatalogList(QLineEdit* edt1, QToolButton* imgbtn1, QListWidget* lst1,
                                       QWidget* edDirectory, std::function<QString()> settingsPath,
                                       QObject* parent)
    : QObject(parent), edt1_(edt1), imgbtn1_(imgbtn1), lst1_(lst1), edDirectory_(edDirectory),
      settingsPath_(std::move(settingsPath)), imageList1_(&TCatalogIcons::imglistVideoConverter())
{
    lst1_->setItemDelegate(new TCatalogItemDelegate(this, lst1_));
    lst1_->setSelectionMode(QAbstractItemView::SingleSelection);
    lst1_->setUniformItemSizes(true);
    // Without mouse tracking the viewport would report moves only while a button is held, and
    // lst1MouseMove would get no hover.
    lst1_->setMouseTracking(true);
    lst1_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lst1_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Stays hidden until the box, the button or a key opens it.
    lst1_->setVisible(false);
    // A read-only box that opens a list: no text cursor, no I-beam.
    edt1_->setReadOnly(true);
    edt1_->setCursor(Qt::ArrowCursor);
    connect(imgbtn1_, &QToolButton::clicked, this, &TFormatCatalogList::imgbtn1Click);
    // One application-wide filter serves the list, the box and the "message hook".
    qApp->installEventFilter(this);
}

// Returns a pointer into the row's own TItemInfo, so changes such as Collapsed stay with the row.
// The pointer lives only as long as the row, and rows of any other item type give null.
TItemInfo* TFormatCatalogList::itemInfo(int row) const
{
    QListWidgetItem* item = lst1_->item(row);
    if (!item || item->type() != TCatalogRow::RowType)
        return nullptr;
    return &static_cast<TCatalogRow*>(item)->Info;
}

void TFormatCatalogList::BuildList()
{
    // Opened once, to read the stored state of every category.
    const IniFile ini(settingsPath_());
    formatTable_.clear();
    // Hidden first, so after a rebuild the list stays closed until it is opened again.
    lst1_->hide();
    lst1_->clear();

    // The table is complete before any row is made, so a category stored as expanded
    // shows the same entries, with the same codes, as expanding it by hand.
    formatTable_.fill();
    // The pointer switches to the second list at the first block-1 category and stays there for
    // the rest of the loop and after it. Painting then uses that list for numbers below
    // kFirstModernCategory.
    imageList1_ = &TCatalogIcons::imglistVideoConverter();
    for (const TCatalogCategory& c : catalogCategories()) {
        if (c.block == 1)
            imageList1_ = &TCatalogIcons::imglistipodConverter();
        TItemInfo info;
        info.IsCategory = true;
        info.CategoryName = c.header;
        info.Code = c.number;
        // A category with no stored state starts collapsed.
        info.Collapsed = ini.readBool(kLstFormat, QString::number(c.number), true);
        lst1_->addItem(new TCatalogRow(c.header, info));
        // The header was just appended, so its row is count() - 1 when its entries go in below it.
        if (!info.Collapsed)
            insertEntries(lst1_->count() - 1, c.number, 30);
    }

    placeAfterBuild();
    edt1_->setText(openingFormatName());
    // The row is picked by the very text just put in the box, so box and selection agree.
    selectRowByText(edt1_->text());

    setBackground(lst1_);
    setBackground(edt1_);
    setBackground(edDirectory_);
}

// Puts the non-empty texts of slots 0 to lastSlot as consecutive rows right under headerRow,
// keeping slot order, and returns how many went in. Empty slots leave no gap.
int TFormatCatalogList::insertEntries(int headerRow, int category, int lastSlot)
{
    const QString header = lst1_->item(headerRow)->text();
    int inserted = 0;
    for (int slot = 0; slot <= lastSlot; ++slot) {
        const QString text = formatTable_.text(category, slot);
        if (text.isEmpty())
            continue;
        TItemInfo info;
        info.IsEntry = true;
        info.CategoryName = header;
        // Entries with one text are one profile, whichever header shows them.
        info.Code = formatTable_.codeOf(text);
        lst1_->insertItem(headerRow + 1 + inserted, new TCatalogRow(text, info));
        ++inserted;
    }
    return inserted;
}

void TFormatCatalogList::SaveCategoryStates()
{
    IniFile ini(settingsPath_());
    for (int row = 0; row < lst1_->count(); ++row) {
        const TItemInfo* info = itemInfo(row);
        // The first failed write ends the loop, so the remaining categories keep what the file
        // held before.
        if (info && info->IsCategory &&
            !ini.writeBool(kLstFormat, QString::number(info->Code), info->Collapsed))
            return; // reported once by the file layer
    }
}

void TFormatCatalogList::toggleCategory(int row)
{
    TItemInfo* info = itemInfo(row);
    if (!info || !info->IsCategory)
        return;
    if (info->Collapsed) {
        // Expanding puts the entries directly under the header row.
        insertEntries(row, info->Code, 49);
        info->Collapsed = false;
    } else {
        // Collapsing removes every row below the header up to the next header or the end. takeItem
        // hands each item back, so it is deleted here, and TItemInfo pointers to those rows are
        // gone afterwards.
        while (row + 1 < lst1_->count()) {
            const TItemInfo* next = itemInfo(row + 1);
            if (next && next->IsCategory)
                break;
            delete lst1_->takeItem(row + 1);
        }
        info->Collapsed = true;
    }
    // Repaints so the header's glyph shows its new state.
    lst1_->viewport()->update();
}

void TFormatCatalogList::chooseEntry(int row)
{
    const TItemInfo* info = itemInfo(row);
    if (!info || !info->IsEntry)
        return;
    const QString name = lst1_->item(row)->text();
    const QString code = QString::number(info->Code);
    // When storing, both keys are written before the signal goes out.
    if (storesChoice_) {
        IniFile ini(settingsPath_());
        ini.writeString(kSettings, QStringLiteral("FormatName"), name);
        ini.writeString(kSettings, QStringLiteral("FormatCode"), code);
    }
    emit entryChosen(code, name);
    edt1_->setText(name);
    lst1_->hide();
}

QString TFormatCatalogList::openingFormatName() const
{
    const IniFile ini(settingsPath_());
    const QString name = ini.readString(kSettings, QStringLiteral("FormatName"), kDefaultName);
    if (ini.valueExists(kSettings, QStringLiteral("FormatName")))
        return name;
    // Nothing chosen yet: the default text names no catalog entry, so the box shows the
    // entry of the code that will convert.
    const int code = ini.readInteger(kSettings, QStringLiteral("FormatCode"), 1);
    // The stored code is read as category * 100 + slot: the default 1 reads slot 1 of category 0,
    // and 1205 reads slot 5 of category 12. A negative code or an empty slot falls back to the
    // default name.
    const QString text = code < 0 ? QString() : formatTable_.text(code / 100, code % 100);
    return text.isEmpty() ? name : text;
}

void TFormatCatalogList::selectRowByText(const QString& text)
{
    // Searches only the rows present, headers included, and the first match from the top wins. An
    // entry inside a collapsed category has no row, so its name clears the current row and the
    // selection.
    const QString wanted = text.trimmed();
    for (int row = 0; row < lst1_->count(); ++row) {
        if (lst1_->item(row)->text().compare(wanted, Qt::CaseInsensitive) == 0) {
            lst1_->setCurrentRow(row);
            return;
        }
    }
    lst1_->setCurrentRow(-1);
    lst1_->clearSelection();
}

void TFormatCatalogList::showList()
{
    lst1_->show();
    // raise is needed because the list overlaps sibling widgets above the box.
    lst1_->raise();
}

void TFormatCatalogList::place(int height)
{
    // The list drops upwards and ends right above the format box, spanning the box and
    // its arrow button; so the box stays visible and a second click on it closes.
    QWidget* parent = lst1_->parentWidget();
    // Both corners are mapped through global coordinates into the list's parent, whatever widgets
    // lie between.
    const QPoint left = parent->mapFromGlobal(edt1_->mapToGlobal(QPoint(0, 0)));
    const QPoint right = parent->mapFromGlobal(imgbtn1_->mapToGlobal(QPoint(imgbtn1_->width(), 0)));
    // With the box's top at y 400 and a height of 220, the list spans y 179 to 398, leaving the
    // one-pixel gap at 399. The width is the span from box to button, or the box width if that is
    // larger.
    lst1_->setGeometry(left.x(), left.y() - kGap - height,
                       qMax(right.x() - left.x(), edt1_->width()), height);
}

void TFormatCatalogList::placeAfterBuild()
{
    const int rows = lst1_->count();
    // Gives room for one row more than there are: 10 rows give 220 pixels, and from 19 rows on
    // (380 > 362) the height is 362.
    place(rows * kRowHeight <= 362 ? (rows + 1) * kRowHeight : 362);
}

void TFormatCatalogList::placeOnClick()
{
    const int rows = lst1_->count();
    // 10 rows give 220 pixels; from 20 rows on (400 > 386) the height is 386.
    place(rows * kRowHeight > 386 ? 386 : rows * kRowHeight + kRowHeight);
}

void TFormatCatalogList::lst1Click()
{
    // Runs on every release over the list and when the list opens, so the height follows rows
    // added or removed by toggling.
    placeOnClick();
}

void TFormatCatalogList::lst1DblClick()
{
    // The double-click branch has just made the row under the pointer current; for an entry row
    // toggleCategory does nothing.
    toggleCategory(lst1_->currentRow());
}

void TFormatCatalogList::lst1MouseDown(Qt::MouseButton, const QPoint& pos)
{
    // A press below the last row gives -1 and does nothing. Otherwise an entry is chosen at once,
    // and a header opens or closes only when pressed over its glyph, left of kGlyphWidth.
    const int row = lst1_->indexAt(pos).row();
    if (row < 0)
        return;
    lst1_->setCurrentRow(row);
    const TItemInfo* info = itemInfo(row);
    if (info->IsEntry)
        chooseEntry(row);
    else if (pos.x() < kGlyphWidth)
        toggleCategory(row);
}

void TFormatCatalogList::lst1MouseMove(const QPoint& pos)
{
    const int row = lst1_->indexAt(pos).row();
    // Hover moves the current row, and setCurrentRow runs only when the row actually changes.
    if (row >= 0 && row != lst1_->currentRow())
        lst1_->setCurrentRow(row);
}

void TFormatCatalogList::lst1DrawItem(QPainter* painter, const QStyleOptionViewItem& option,
                                      int row) const
{
    const TItemInfo* info = itemInfo(row);
    QListWidgetItem* item = lst1_->item(row);
    if (!info || !item)
        return;
    const QRect r = option.rect;
    painter->save();
    // The whole row is painted in the list colour first, covering the style's own background.
    painter->fillRect(r, kListColour);
    if (option.state & QStyle::State_Selected) {
        // The selection is a filled box inset by 2 pixels, with a border drawn one pixel further
        // out.
        painter->fillRect(r.adjusted(2, 2, -2, -2), QColor(185, 204, 236));
        painter->setPen(QColor(122, 160, 218));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(r.adjusted(1, 1, -2, -2));
    }
    QFont font = option.font;
    if (info->IsCategory) {
        font.setBold(true);
        painter->setFont(font);
        painter->setPen(Qt::black);
        // Glyph 0 marks a collapsed category and glyph 1 an expanded one.
        const QPixmap& glyph = TCatalogIcons::ImageList2().at(info->Collapsed ? 0 : 1);
        painter->drawPixmap(r.left() + 4, r.top() + (r.height() - glyph.height()) / 2, glyph);
        // The third block has icons of its own; the older ones keep the list in force.
        const QList<QPixmap>& icons = info->Code >= kFirstModernCategory
                                          ? TCatalogIcons::imglistModern()
                                          : *imageList1_;
        // Code 32 paints modern icon 2, and code 4 paints icon 4 of the list imageList1_ points
        // to. An index outside the list paints no icon.
        const int index =
            info->Code >= kFirstModernCategory ? info->Code - kFirstModernCategory : info->Code;
        if (index >= 0 && index < icons.size()) {
            const QPixmap& icon = icons.at(index);
            painter->drawPixmap(r.left() + 23, r.top() + (r.height() - icon.height()) / 2, icon);
        }
        // Header text starts at 48 pixels, after the glyph and icon; entry text starts at 28, so
        // entries show indented and in dark blue.
        painter->drawText(QRect(r.left() + 48, r.top() + 2, r.width() - 48, r.height() - 2),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, item->text());
    } else {
        painter->setFont(font);
        painter->setPen(QColor(0, 0, 128));
        painter->drawText(QRect(r.left() + 28, r.top() + 2, r.width() - 28, r.height() - 2),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, item->text());
    }
    painter->restore();
}

void TFormatCatalogList::edt1Click()
{
    if (lst1_->isVisible()) {
        lst1_->hide();
        return;
    }
    // Selects by the opening name but, unlike imgbtn1Click, leaves the box's text as it is.
    selectRowByText(openingFormatName());
    showList();
    // Placed before the pointer moves, so the pointer lands on the row's final place.
    lst1Click();
    if (QListWidgetItem* item = lst1_->currentItem()) {
        lst1_->scrollToItem(item);
        // The pointer jumps to the centre of the selected row, so the hover starts there and keeps
        // that row current.
        QCursor::setPos(lst1_->viewport()->mapToGlobal(lst1_->visualItemRect(item).center()));
    }
    // Key events then go to lst1_, which is the only watched object eventFilter sends to
    // lst1KeyDown.
    lst1_->setFocus();
}

void TFormatCatalogList::imgbtn1Click()
{
    if (lst1_->isVisible()) {
        lst1_->hide();
        return;
    }
    // Resets the box to openingFormatName, dropping any other text shown.
    edt1_->setText(openingFormatName());
    selectRowByText(edt1_->text());
    showList();
    lst1_->setFocus();
    lst1Click();
}

// Opens like the arrow button but without placing, so the list keeps its last geometry.
void TFormatCatalogList::edt1DblClick()
{
    if (lst1_->isVisible()) {
        lst1_->hide();
        return;
    }
    edt1_->setText(openingFormatName());
    selectRowByText(edt1_->text());
    showList();
    lst1_->setFocus();
}

bool TFormatCatalogList::isInside(QObject* target, QWidget* widget) const
{
    auto* w = qobject_cast<QWidget*>(target);
    // A target that is not a widget is never inside.
    return w && (w == widget || widget->isAncestorOf(w));
}

void TFormatCatalogList::ApplicationEvents1Message(QObject* target, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress || !lst1_->isVisible())
        return;
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return;
    // Presses on the list, the arrow button or the box are left to their own handlers; a left
    // press on any other widget closes the list.
    if (!qobject_cast<QWidget*>(target) || isInside(target, lst1_) || isInside(target, imgbtn1_) ||
        isInside(target, edt1_))
        return;
    lst1_->hide();
}

void TFormatCatalogList::ApplicationEvents1Deactivate()
{
    if (lst1_->isVisible())
        lst1_->hide();
}

bool TFormatCatalogList::edt1KeyDown(const QKeyEvent& key)
{
    const bool alt = key.modifiers() & Qt::AltModifier;
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_F4: break;
    case Qt::Key_Down:
    case Qt::Key_Up:
        // Up and Down without Alt are left to the box.
        if (!alt)
            return false;
        break;
    case Qt::Key_Escape:
        // Escape on a closed list is passed on unused.
        if (!lst1_->isVisible())
            return false;
        lst1_->hide();
        return true;
    default: return false;
    }
    // imgbtn1Click toggles, so the same keys close an open list.
    imgbtn1Click();
    if (QListWidgetItem* item = lst1_->currentItem())
        lst1_->scrollToItem(item);
    return true;
}

bool TFormatCatalogList::lst1KeyDown(const QKeyEvent& key)
{
    const int row = lst1_->currentRow();
    // Null when there is no current row (-1).
    const TItemInfo* info = itemInfo(row);
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (info && info->IsEntry) {
            chooseEntry(row);
            edt1_->setFocus();
        } else if (info) {
            toggleCategory(row);
        }
        return true;
    case Qt::Key_Escape:
    case Qt::Key_F4:
        lst1_->hide();
        edt1_->setFocus();
        return true;
    case Qt::Key_Right:
    case Qt::Key_Plus:
        if (info && info->IsCategory && info->Collapsed)
            toggleCategory(row);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Minus:
        if (info && info->IsCategory && !info->Collapsed) {
            toggleCategory(row);
        } else if (info && info->IsEntry) {
            // To the header of the entry's category.
            int header = row;
            // Walks up to the nearest header above the entry.
            while (header > 0 && !itemInfo(header)->IsCategory)
                --header;
            lst1_->setCurrentRow(header);
        }
        return true;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        lst1_->hide();
        edt1_->setFocus();
        // Returns false so the list's own Tab handling still runs.
        return false;
    default: break;
    }
    const QString text = key.text();
    if (text.isEmpty() || !text.at(0).isPrint() ||
        (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false; // arrows, Page keys, Home and End: the list moves by itself
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A pause longer than the platform's keyboard input interval starts a new search; -1 means no
    // key has been typed yet.
    if (typedAtMs_ < 0 || now - typedAtMs_ > QApplication::keyboardInputInterval())
        typed_.clear();
    typedAtMs_ = now;
    typed_ += text;
    // The same letter again steps through the rows that start with it.
    if (!findRow(typed_) && typed_.size() > 1 && typed_.count(typed_.at(0)) == typed_.size())
        findRow(typed_.left(1));
    return true;
}

bool TFormatCatalogList::findRow(const QString& prefix)
{
    const int rows = lst1_->count();
    const int start = lst1_->currentRow();
    // A fresh search may match the current row; a repeated letter moves on.
    const int first = prefix.size() > 1 && prefix.count(prefix.at(0)) != prefix.size() ? 0 : 1;
    for (int i = first; i <= rows; ++i) {
        // With 10 rows, current row 5 and first 1, rows 6 to 9 and then 0 to 5 are tried, the
        // current row last. With no current row counting starts from 0, and with no rows nothing
        // matches.
        const int row = ((start < 0 ? 0 : start) + i) % std::max(rows, 1);
        if (row < rows && lst1_->item(row)->text().startsWith(prefix, Qt::CaseInsensitive)) {
            lst1_->setCurrentRow(row);
            lst1_->scrollToItem(lst1_->item(row));
            return true;
        }
    }
    // Entries of closed categories: open the first category that has one.
    for (int row = 0; row < lst1_->count(); ++row) {
        TItemInfo* info = itemInfo(row);
        if (!info || !info->IsCategory || !info->Collapsed)
            continue;
        // A closed category has no entry rows, so its texts are looked up in the table. The first
        // category with a match is opened, and the search ends there.
        for (int slot = 0; slot < 50; ++slot) {
            if (!formatTable_.text(info->Code, slot).startsWith(prefix, Qt::CaseInsensitive))
                continue;
            toggleCategory(row);
            // Looks only at the rows just inserted, which run up to the next header.
            for (int r = row + 1; r < lst1_->count() && itemInfo(r)->IsEntry; ++r) {
                if (lst1_->item(r)->text().startsWith(prefix, Qt::CaseInsensitive)) {
                    lst1_->setCurrentRow(r);
                    lst1_->scrollToItem(lst1_->item(r));
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

bool TFormatCatalogList::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ApplicationDeactivate:
        // The filter is installed on qApp, so deactivation arrives with qApp as the watched
        // object.
        if (watched == qApp)
            ApplicationEvents1Deactivate();
        return false;
    case QEvent::KeyPress:
        // Keys reach the list only while it shows; keys on the box go to edt1KeyDown whether the
        // list is open or not. A true result swallows the key.
        if (watched == lst1_ && lst1_->isVisible())
            return lst1KeyDown(*static_cast<QKeyEvent*>(event));
        if (watched == edt1_)
            return edt1KeyDown(*static_cast<QKeyEvent*>(event));
        return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: break;
    default: return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Every mouse event, on any widget, is first checked for a left press outside the list.
    ApplicationEvents1Message(watched, event);
    if (watched == lst1_->viewport()) {
        const QPoint pos = mouse->position().toPoint();
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            // Viewport presses are consumed, so QListWidget's own press handling never runs and
            // lst1MouseDown alone sets the selection.
            lst1PressPending_ = true;
            lst1MouseDown(mouse->button(), pos);
            return true;
        case QEvent::MouseButtonDblClick:
            // The row under the pointer is made current first, so the double click toggles that
            // row.
            lst1MouseMove(pos);
            lst1DblClick();
            // The second press of a double click is a press as well; some platforms
            // fold it into the double-click event.
            if (!lst1PressPending_)
                lst1MouseDown(mouse->button(), pos);
            lst1PressPending_ = true;
            return true;
        case QEvent::MouseButtonRelease:
            lst1PressPending_ = false;
            // Every release over the viewport places the list again.
            lst1Click();
            return true;
        // Moves go on to the list after the hover row is updated.
        default: lst1MouseMove(pos); return false;
        }
    }
    if (watched == edt1_ && mouse->button() == Qt::LeftButton) {
        if (event->type() == QEvent::MouseButtonDblClick) {
            edt1DoubleClicked_ = true;
            edt1DblClick();
            return true;
        }
        // A release counts as a click only while it is still over the box, so pressing and then
        // dragging off does nothing.
        if (event->type() == QEvent::MouseButtonRelease &&
            edt1_->rect().contains(mouse->position().toPoint())) {
            // The release that ends a double click is not another click.
            if (edt1DoubleClicked_)
                edt1DoubleClicked_ = false;
            else
                edt1Click();
        }
    }
    // Releases on the box and all remaining events go on to their targets.
    return false;
}

} // namespace zelvo
