#pragma once

#include "format_catalog.h"
#include "item_info.h"

#include <QObject>
#include <QPixmap>
#include <QPoint>

#include <functional>

class QEvent;
class QKeyEvent;
class QLineEdit;
class QListWidget;
class QPainter;
class QStyleOptionViewItem;
class QToolButton;
class QWidget;

namespace zelvo {

// The format catalog drop-down: the read-only format box edt1, its arrow button
// imgbtn1 and the owner-drawn list lst1 of categories and entries. Choosing an entry
// stores it as the current format and puts its name into edt1.
class TFormatCatalogList : public QObject {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 20;

    // edDirectory only takes the list's colour; it may be null.
    TFormatCatalogList(QLineEdit* edt1, QToolButton* imgbtn1, QListWidget* lst1,
                       QWidget* edDirectory, std::function<QString()> settingsPath,
                       QObject* parent = nullptr);

    // Builds the rows from the catalog and the stored category states, sizes the list
    // and shows the stored format name in edt1.
    void BuildList();
    // Writes every category row's state to "lstformat" (later rows win).
    void SaveCategoryStates();

    const TFormatTable& FormatTable() const { return formatTable_; }
    TItemInfo* itemInfo(int row) const;
    // The category icons in force when rows are painted.
    const QList<QPixmap>& ImageList1() const { return *imageList1_; }

    // The settings dialog picks without storing; the main window stores at once.
    void setStoresChoice(bool stores) { storesChoice_ = stores; }

    // Handlers.
    void lst1Click();
    void lst1DblClick();
    void lst1MouseDown(Qt::MouseButton button, const QPoint& pos);
    void lst1MouseMove(const QPoint& pos);
    void lst1DrawItem(QPainter* painter, const QStyleOptionViewItem& option, int row) const;
    void edt1Click();
    void edt1DblClick();
    void imgbtn1Click();
    void ApplicationEvents1Message(QObject* target, QEvent* event);
    void ApplicationEvents1Deactivate();
    // Keyboard: the box opens the list with Enter, Space, F4 or Alt+Down; in the list the
    // arrows, Page keys, Home and End move, Enter chooses an entry or opens and closes a
    // category, Right and Left open and close one, Escape closes the list and typing
    // finds an entry by its first letters (also inside closed categories). True when
    // the key was used.
    bool edt1KeyDown(const QKeyEvent& key);
    bool lst1KeyDown(const QKeyEvent& key);
    // Selects the next row (after the current one, wrapping) whose text starts with
    // prefix, opening the category that holds it when only a closed one does.
    bool findRow(const QString& prefix);

signals:
    // Emitted before edt1 takes the name, so the current code is in place when the
    // parameter panel rebuilds from edt1's change.
    void entryChosen(const QString& code, const QString& name);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Size and place after building, and when the list is opened or clicked.
    virtual void placeAfterBuild();
    virtual void placeOnClick();
    void place(int height);
    // The name the box shows after building and when the list opens: the stored
    // "FormatName"; the settings dialog shows its own, not yet stored, choice.
    virtual QString openingFormatName() const;

    QLineEdit* edt1_;
    QToolButton* imgbtn1_;
    QListWidget* lst1_;

private:
    void appendCategory(const TCatalogCategory& category);
    void toggleCategory(int row);
    void chooseEntry(int row);
    int insertEntries(int headerRow, int category, int lastSlot);
    void selectRowByText(const QString& text);
    void showList();
    bool isInside(QObject* target, QWidget* widget) const;

    QWidget* edDirectory_;
    std::function<QString()> settingsPath_;
    TFormatTable formatTable_;
    const QList<QPixmap>* imageList1_;
    bool storesChoice_ = true;
    bool edt1DoubleClicked_ = false;
    QString typed_;         // what type-to-find has collected so far
    qint64 typedAtMs_ = -1; // when its last letter came
    bool lst1PressPending_ = false;
};

} // namespace zelvo
