/*
 * Finds visible text that does not fit the space its widget gives it. cutTexts walks the root and
 * every shown descendant and hands each one to a checker chosen by its type. The checker measures
 * the text with the widget's font metrics and asks the widget's style for the rectangle that text
 * is drawn in. Each shortfall adds one line of the form "window/name: 'text' needs W x H, has W x
 * H" to a shared output list. Labels and line edits marked with the elidedOnPurpose property are
 * not measured, but when shown shortened they must carry a tooltip.
 */
#include "text_fit.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTextDocument>
#include <QToolButton>

#include <algorithm>

namespace zelvo::test {
namespace {

// Used for line edits, editable combo boxes and spin boxes.
constexpr int kLineEditMargin = 2; // a line edit's own space on each side of its text

// Example: "Save && &Quit" becomes "Save \x01 &Quit", then "Save \x01 Quit", then "Save & Quit".
QString plain(QString text)
{
    // "&&" shows one ampersand; a single one marks the access key and is not drawn.
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// An unnamed window gives an empty prefix before the slash, and an unnamed widget is shown by its
// class name.
QString name(const QWidget* w)
{
    QString n = w->objectName();
    if (n.isEmpty())
        n = QString::fromLatin1(w->metaObject()->className());
    const QWidget* top = w->window();
    return top->objectName() + QLatin1Char('/') + n;
}

void report(QStringList& out, const QWidget* w, const QString& text, QSize need, QSize have)
{
    out << QStringLiteral("%1: '%2' needs %3 x %4, has %5 x %6")
               .arg(name(w), text)
               .arg(need.width())
               .arg(need.height())
               .arg(have.width())
               .arg(have.height());
}

// Equal sizes pass; a shortfall in width or in height alone is enough to report.
void check(QStringList& out, const QWidget* w, const QString& text, QSize need, QSize have)
{
    if (need.width() > have.width() || need.height() > have.height())
        report(out, w, text, need, have);
}

// Uses the width of the widest line, and one line height plus one line spacing for each extra
// line. Three lines with a height of 16 and a spacing of 18 give 16 + 2 * 18 = 52.
QSize textSize(const QFontMetrics& fm, const QString& text)
{
    int width = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        width = std::max(width, fm.horizontalAdvance(line));
    return QSize(width, fm.height() + (int(lines.size()) - 1) * fm.lineSpacing());
}

// A widget without the dynamic property reads as false, so it is measured.
bool elidedOnPurpose(const QWidget* w)
{
    return w->property("elidedOnPurpose").toBool();
}

void checkLabel(QStringList& out, const QLabel* l)
{
    // Empty, word-wrapped and pixmap labels are not measured.
    if (l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull())
        return;
    QString text = l->text();
    // Rich text is reduced to its plain text so that tags are not measured. That covers text set
    // as rich and text that Qt::mightBeRichText takes for rich under AutoText.
    if (l->textFormat() == Qt::RichText ||
        (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument doc;
        doc.setHtml(text);
        text = doc.toPlainText();
    } else if (l->buddy()) {
        text = plain(text);
    }
    if (elidedOnPurpose(l)) {
        // For a label elided on purpose, only an ellipsis with no tooltip is reported; its size is
        // never checked.
        if (text.contains(QChar(0x2026)) && l->toolTip().isEmpty())
            out << name(l) + QStringLiteral(": shortened '") + text +
                       QStringLiteral("' has no tooltip");
        return;
    }
    // The label's margin comes off every side of its contents rectangle.
    const QRect r =
        l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    check(out, l, text, textSize(l->fontMetrics(), text), r.size());
}

void checkButton(QStringList& out, QAbstractButton* b)
{
    const QString text = plain(b->text());
    if (text.isEmpty())
        return;
    const QFontMetrics fm = b->fontMetrics();
    const QSize need = textSize(fm, text);
    // The style gives the rectangle a push button draws its contents in.
    if (auto* push = qobject_cast<QPushButton*>(b)) {
        QStyleOptionButton opt;
        opt.initFrom(push);
        opt.text = push->text();
        opt.icon = push->icon();
        opt.iconSize = push->iconSize();
        QRect r = push->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, push);
        // An icon takes its width plus 4 pixels, so a 16-pixel icon adds 20 to the width the text
        // needs.
        int iconRoom = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
        check(out, b, text, QSize(need.width() + iconRoom, need.height()), r.size());
        return;
    }
    if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        const bool radio = qobject_cast<QRadioButton*>(b) != nullptr;
        const QRect r = b->style()->subElementRect(
            radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
        // The contents rectangle runs to the widget's edge; the text needs its own width
        // plus the focus frame's margin on the right.
        const QRect area(r.topLeft(), QPoint(b->width() - 1, r.bottom()));
        check(out, b, text, QSize(need.width() + 2, need.height()), area.size());
        return;
    }
    // Icon-only tool buttons show no text and are skipped. Any other tool button is reported when
    // it is smaller than its size hint in either direction.
    if (auto* tool = qobject_cast<QToolButton*>(b)) {
        if (tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
            return;
        check(out, b, text, tool->sizeHint(), tool->size());
    }
}

void checkGroup(QStringList& out, const QGroupBox* g)
{
    const QString text = plain(g->title());
    if (text.isEmpty())
        return;
    // The option is filled with the label and frame subcontrols and a line width of 1, so the
    // style can return the title's label rectangle.
    QStyleOptionGroupBox opt;
    opt.initFrom(g);
    opt.text = g->title();
    opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    opt.lineWidth = 1;
    const QRect label =
        g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
    // The reported width is clipped at the box's right edge when the label runs past it.
    const int need = g->fontMetrics().horizontalAdvance(text);
    // The title must fit its label rectangle and the label must lie inside the box.
    if (label.width() < need || label.right() >= g->width() || label.left() < 0)
        report(out, g, text, QSize(need, g->fontMetrics().height()),
               QSize(std::min(label.width(), g->width() - label.left()), label.height()));
}

void checkHeader(QStringList& out, QHeaderView* h)
{
    // Hidden headers and hidden sections are skipped.
    if (h->isHidden())
        return;
    for (int i = 0; i < h->count(); ++i) {
        if (h->isSectionHidden(i))
            continue;
        const QString text = h->model()->headerData(i, h->orientation()).toString();
        // Each section must be at least as large as its own size hint.
        const int need = h->sectionSizeHint(i);
        const int have = h->sectionSize(i);
        if (need > have)
            report(out, h, text, QSize(need, h->height()), QSize(have, h->height()));
        // A section beyond the header's end is cut off too.
        const int end = h->sectionViewportPosition(i) + have;
        // One pixel of slack is allowed past the viewport. A section at 300 that is 120 wide ends
        // at 420, which passes in a viewport 419 wide and fails in one 418 wide.
        if (end > h->viewport()->width() + 1)
            report(out, h, text + QStringLiteral(" (beyond the list's edge)"),
                   QSize(end, h->height()), QSize(h->viewport()->width(), h->height()));
    }
}

void checkCombo(QStringList& out, QComboBox* c)
{
    // The option mirrors the box's editability, frame and current text, so the edit field
    // rectangle is the one the style draws into.
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    opt.frame = c->hasFrame();
    opt.currentText = c->currentText();
    const QRect field =
        c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    const QFontMetrics fm = c->fontMetrics();
    const bool fontList = qobject_cast<QFontComboBox*>(c) != nullptr;
    for (int i = 0; i < c->count(); ++i) {
        // Every item is checked, not just the current one, because any item can become the shown
        // one.
        if (fontList && i != c->currentIndex())
            continue; // a font list shows only its current family in the box
        const QString text = c->itemText(i);
        const int icon = c->itemIcon(i).isNull() ? 0 : c->iconSize().width() + 4;
        // Text in an editable box has the edit's own margins; a list box adds a little.
        const int margins = c->isEditable() ? 2 * kLineEditMargin : 4;
        check(out, c, text, QSize(fm.horizontalAdvance(text) + icon + margins, fm.height()),
              field.size());
    }
}

// Returns the contents rectangle less the text margins and the 2-pixel inner margin on each side.
QRect lineEditText(const QLineEdit* e)
{
    QStyleOptionFrame opt;
    opt.initFrom(e);
    // A frameless edit passes a line width of 0.
    opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    const QMargins m = e->textMargins();
    return e->style()
        ->subElementRect(QStyle::SE_LineEditContents, &opt, e)
        .adjusted(m.left() + kLineEditMargin, m.top(), -m.right() - kLineEditMargin, -m.bottom());
}

void checkLineEdit(QStringList& out, QLineEdit* e)
{
    if (qobject_cast<QAbstractSpinBox*>(e->parentWidget()) ||
        qobject_cast<QComboBox*>(e->parentWidget()))
        return; // measured with their box
    if (e->text().isEmpty())
        return;
    if (elidedOnPurpose(e)) {
        // An elided edit is reported only when its text is wider than its text rectangle and its
        // tooltip is not exactly that text.
        if (e->fontMetrics().horizontalAdvance(e->text()) > lineEditText(e).width() &&
            e->toolTip() != e->text())
            out << name(e) + QStringLiteral(": shortened '") + e->text() +
                       QStringLiteral("' has no tooltip with the whole text");
        return;
    }
    check(out, e, e->text(), textSize(e->fontMetrics(), e->text()), lineEditText(e).size());
}

void checkSpin(QStringList& out, QAbstractSpinBox* s)
{
    QStyleOptionSpinBox opt;
    opt.initFrom(s);
    opt.frame = s->hasFrame();
    opt.subControls = QStyle::SC_SpinBoxEditField | QStyle::SC_SpinBoxFrame | QStyle::SC_SpinBoxUp |
                      QStyle::SC_SpinBoxDown;
    opt.buttonSymbols = s->buttonSymbols();
    const QRect field =
        s->style()->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, s);
    // Integer spin boxes also check their minimum and maximum with prefix and suffix, since either
    // can be shown later. Other spin boxes check only the current text.
    QStringList texts{s->text()};
    if (auto* spin = qobject_cast<QSpinBox*>(s)) // the widest value it can take
        texts << spin->prefix() + QString::number(spin->minimum()) + spin->suffix()
              << spin->prefix() + QString::number(spin->maximum()) + spin->suffix();
    const QFontMetrics fm = s->fontMetrics();
    for (const QString& text : texts)
        check(out, s, text, QSize(fm.horizontalAdvance(text) + 2 * kLineEditMargin, fm.height()),
              field.size());
}

// Each tab needs its text width plus 8. A tab whose right edge reaches the bar's width is reported
// too, with the width it has clipped to the bar.
void checkTabs(QStringList& out, QTabBar* bar)
{
    const QFontMetrics fm = bar->fontMetrics();
    for (int i = 0; i < bar->count(); ++i) {
        const QString text = plain(bar->tabText(i));
        const QRect r = bar->tabRect(i);
        if (r.right() >= bar->width() || r.width() < fm.horizontalAdvance(text) + 8)
            report(out, bar, text, QSize(fm.horizontalAdvance(text) + 8, fm.height()),
                   QSize(std::min(r.width(), bar->width() - r.left()), r.height()));
    }
}

void checkMenuBar(QStringList& out, QMenuBar* bar)
{
    // Invisible actions are skipped. An action with an empty geometry, or one reaching the bar's
    // right edge, is reported.
    for (QAction* a : bar->actions()) {
        if (!a->isVisible())
            continue;
        const QRect r = bar->actionGeometry(a);
        if (r.isEmpty() || r.right() >= bar->width())
            report(out, bar, plain(a->text()), r.size(),
                   QSize(bar->width() - r.left(), r.height()));
    }
}

} // namespace

// The root itself is checked too. Other widgets are checked only while actually visible, so a root
// that is not shown yields no child checks.
QStringList cutTexts(QWidget* root)
{
    QStringList out;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        if (!w->isVisibleTo(root) || (w != root && !w->isVisible()))
            continue;
        // Each widget gets at most one check, from the first type it matches.
        if (auto* l = qobject_cast<QLabel*>(w))
            checkLabel(out, l);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            checkButton(out, b);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            checkGroup(out, g);
        else if (auto* h = qobject_cast<QHeaderView*>(w))
            checkHeader(out, h);
        else if (auto* c = qobject_cast<QComboBox*>(w))
            checkCombo(out, c);
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            checkLineEdit(out, e);
        else if (auto* s = qobject_cast<QAbstractSpinBox*>(w))
            checkSpin(out, s);
        else if (auto* t = qobject_cast<QTabBar*>(w))
            checkTabs(out, t);
        else if (auto* m = qobject_cast<QMenuBar*>(w))
            checkMenuBar(out, m);
    }
    // Empty when every text fits.
    return out;
}

} // namespace zelvo::test
