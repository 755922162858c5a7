/*
 * Draws the catalog's icons with QPainter at run time instead of loading image files. Each icon is
 * an IconStyle: a shape, a base colour and, for badges, a short label. draw() paints one style
 * onto a transparent pixmap by dispatching on its shape, and drawAll turns a list of styles into
 * pixmaps in the same order. The public lists are function-local statics, built on the first call
 * and shared afterwards. glyph() draws the expand and collapse markers separately.
 */
#include "catalog_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace zelvo {

namespace {

enum class Shape {
    Player,
    Phone,
    Tv,
    Handheld,
    Console,
    QuickTime,
    Flash,
    Disc,
    Film,
    Note,
    Tiles,
    Badge,
    Devices,
    FlatTv,
    Upload,
    Headphones
};

// Only the Badge shape reads label; every other entry leaves it null.
struct IconStyle {
    Shape shape;
    QColor colour;
    const char* label = nullptr; // the badge's text
};

// The draw functions use coordinates for the 20 x 20 canvas that drawAll passes. Each starts with
// the outline pen set in draw(), so its fills are edged unless the function replaces that pen.
void drawPlayer(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    p.drawRoundedRect(QRectF(5, 1.5, 10, 17), 2.5, 2.5);
    p.setBrush(QColor(225, 240, 255));
    p.drawRect(QRectF(6.5, 3, 7, 5.5));
    p.setBrush(c.lighter(160));
    p.drawEllipse(QPointF(10, 13.5), 3.2, 3.2);
    p.setBrush(c);
    p.drawEllipse(QPointF(10, 13.5), 1.1, 1.1);
}

void drawPhone(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    p.drawRoundedRect(QRectF(5.5, 1, 9, 18), 2, 2);
    p.setBrush(QColor(200, 225, 250));
    p.drawRect(QRectF(6.8, 3, 6.4, 11.5));
    p.setBrush(c.lighter(170));
    p.drawEllipse(QPointF(10, 16.6), 1.1, 1.1);
}

void drawTv(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    p.drawRoundedRect(QRectF(1.5, 3, 17, 11.5), 1.5, 1.5);
    p.setBrush(QColor(120, 180, 240));
    p.drawRect(QRectF(3, 4.5, 14, 8.5));
    p.setBrush(c);
    p.drawRect(QRectF(8.5, 14.5, 3, 2));
    p.drawRect(QRectF(5.5, 16.5, 9, 1.8));
}

void drawHandheld(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    // A corner radius of 4.5 on a 10-high body rounds the ends almost to half circles. The two
    // light dots at x 3.2 and 16.8 sit on either side of the screen.
    p.drawRoundedRect(QRectF(0.8, 5, 18.4, 10), 4.5, 4.5);
    p.setBrush(QColor(150, 200, 245));
    p.drawRect(QRectF(5.5, 6.5, 9, 7));
    p.setBrush(c.lighter(190));
    p.drawEllipse(QPointF(3.2, 10), 1.2, 1.2);
    p.drawEllipse(QPointF(16.8, 10), 1.2, 1.2);
}

void drawConsole(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    // A flat box with a light slot and a green dot, plus two darker feet that start at the box's
    // lower edge, y 14.
    p.drawRoundedRect(QRectF(2, 6, 16, 8), 2, 2);
    p.setBrush(c.lighter(170));
    p.drawRect(QRectF(4, 8.5, 6, 1.5));
    p.setBrush(QColor(90, 200, 90));
    p.drawEllipse(QPointF(15, 10), 1.3, 1.3);
    p.setBrush(c.darker(130));
    p.drawRect(QRectF(3, 14, 3, 2));
    p.drawRect(QRectF(14, 14, 3, 2));
}

void drawQuickTime(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    p.drawEllipse(QPointF(9.5, 9.5), 8, 8);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(9.5, 9.5), 4.2, 4.2);
    p.setBrush(c);
    p.drawEllipse(QPointF(9.5, 9.5), 2, 2);
    // The tail is a thick round-capped line running diagonally out of the ring towards the lower
    // right.
    QPen tail(c, 3, Qt::SolidLine, Qt::RoundCap);
    p.setPen(tail);
    p.drawLine(QPointF(13.5, 13.5), QPointF(17.5, 17.5));
}

void drawFlash(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    p.drawRoundedRect(QRectF(1.5, 1.5, 17, 17), 3.5, 3.5);
    // Two cubic curves form a tall hooked stroke, and a short bar crosses it at y 9.5. Both are
    // white 2.2-pixel strokes with no fill.
    QPainterPath f;
    f.moveTo(13.5, 5);
    f.cubicTo(9, 4, 9, 8, 8.5, 11);
    f.cubicTo(8, 14.5, 7, 15.5, 5, 15);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(f);
    p.drawLine(QPointF(6.5, 9.5), QPointF(12, 9.5));
}

void drawDisc(QPainter& p, const QColor& c)
{
    // The gradient's centre at (7,7) lies up and left of the disc's centre at (10,10), which puts
    // the highlight there.
    QRadialGradient g(QPointF(7, 7), 12);
    g.setColorAt(0, c.lighter(150));
    g.setColorAt(1, c);
    p.setBrush(g);
    p.drawEllipse(QPointF(10, 10), 8.5, 8.5);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(10, 10), 2.2, 2.2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 150), 1));
    // Arc angles are in sixteenths of a degree. This arc starts at 30 degrees and spans 60,
    // measured counter-clockwise from three o'clock, giving a short light sweep at the upper
    // right.
    p.drawArc(QRectF(4, 4, 12, 12), 30 * 16, 60 * 16);
}

void drawFilm(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    p.drawRect(QRectF(2.5, 2, 15, 16));
    p.setBrush(Qt::white);
    for (int i = 0; i < 4; ++i) {
        // Sprocket holes run down both edges. For i from 0 to 3 their tops are at y 3.5, 7.3, 11.1
        // and 14.9, and the last hole ends at 16.9, inside the strip's edge at 18.
        p.drawRect(QRectF(3.5, 3.5 + i * 3.8, 1.8, 2));
        p.drawRect(QRectF(14.7, 3.5 + i * 3.8, 1.8, 2));
    }
    p.setBrush(c.lighter(170));
    p.drawRect(QRectF(6.5, 3.5, 7, 5.5));
    p.drawRect(QRectF(6.5, 11, 7, 5.5));
}

void drawNote(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    // Two note heads, each with a stem at its right edge (x 8.8 and 17.3), and a thick beam
    // joining the stem tops.
    p.drawEllipse(QPointF(6, 15), 3.2, 2.4);
    p.drawEllipse(QPointF(14.5, 13), 3.2, 2.4);
    p.setPen(QPen(c, 1.8));
    p.drawLine(QPointF(8.8, 15), QPointF(8.8, 3.5));
    p.drawLine(QPointF(17.3, 13), QPointF(17.3, 1.8));
    p.setPen(QPen(c, 3));
    p.drawLine(QPointF(8.8, 4), QPointF(17.3, 2.3));
}

void drawTiles(QPainter& p, const QColor& c)
{
    // The phone is drawn first, and four coloured squares are then laid over its screen.
    drawPhone(p, c);
    const QColor tiles[] = {QColor(240, 80, 40), QColor(120, 190, 30), QColor(0, 160, 230),
                            QColor(255, 190, 0)};
    for (int i = 0; i < 4; ++i) {
        p.setBrush(tiles[i]);
        // i % 2 picks the column and i / 2 the row. The squares therefore start at x 7.3 or 10.2
        // and y 5.5 or 8.4; each is 2.5 wide, which leaves 0.4 between them.
        p.drawRect(QRectF(7.3 + (i % 2) * 2.9, 5.5 + (i / 2) * 2.9, 2.5, 2.5));
    }
}

// A codec's name on a rounded plate: the codec is what tells those categories apart.
void drawBadge(QPainter& p, const QColor& c, const char* label)
{
    QLinearGradient g(0, 2, 0, 18);
    g.setColorAt(0, c.lighter(135));
    g.setColorAt(1, c);
    p.setBrush(g);
    p.drawRoundedRect(QRectF(0.5, 3.5, 19, 13), 3, 3);
    QFont font;
    // A small, bold, semi-condensed font, sized for labels like the three-character ones that
    // imglistModern passes.
    font.setPixelSize(9);
    font.setBold(true);
    font.setStretch(QFont::SemiCondensed);
    font.setHintingPreference(QFont::PreferFullHinting);
    p.setFont(font);
    p.setPen(Qt::white);
    // The text rectangle spans the full width and the plate's height, so AlignCenter centres the
    // label on the plate.
    p.drawText(QRectF(0, 3.5, 20, 13), Qt::AlignCenter, QLatin1String(label));
}

// A tablet with a phone in front of it.
void drawDevices(QPainter& p, const QColor& c)
{
    // The tablet is drawn first, lighter than the base colour, so the phone starting at x 11
    // overlaps its right edge.
    p.setBrush(c.lighter(130));
    p.drawRoundedRect(QRectF(1.5, 2.5, 12.5, 15.5), 1.8, 1.8);
    p.setBrush(QColor(200, 225, 250));
    p.drawRect(QRectF(3, 4, 9.5, 12.5));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(11, 6.5, 7.5, 12.5), 1.6, 1.6);
    p.setBrush(QColor(150, 205, 250));
    p.drawRect(QRectF(12.2, 8, 5.1, 9.5));
}

// A thin flat screen on a low stand, a streaming stick at its side.
void drawFlatTv(QPainter& p, const QColor& c)
{
    p.setBrush(c);
    p.drawRect(QRectF(0.5, 2.5, 19, 12));
    QLinearGradient g(0, 3.5, 0, 13.5);
    g.setColorAt(0, QColor(90, 170, 255));
    g.setColorAt(1, QColor(30, 80, 180));
    p.setBrush(g);
    // The screen has no outline so it sits flush inside the frame. The outline pen comes back for
    // the stand and the purple stick.
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(1.5, 3.5, 17, 10));
    p.setPen(QPen(c.darker(160), 0.8));
    p.setBrush(c);
    p.drawRect(QRectF(6, 16.5, 8, 1.6));
    p.drawRect(QRectF(9.3, 14.5, 1.4, 2));
    p.setBrush(QColor(120, 60, 200));
    p.drawRoundedRect(QRectF(15, 14.8, 4.5, 3.5), 1, 1);
}

// A cloud with an arrow going up inside it.
void drawUpload(QPainter& p, const QColor& c)
{
    QPainterPath cloud;
    // Three ellipses and a rectangle that fills the gap beneath them. simplified() merges them
    // into one outline, so only the outer edge is stroked.
    cloud.addEllipse(QPointF(5.5, 12.5), 4.8, 4.5);
    cloud.addEllipse(QPointF(10.5, 8.5), 6, 5.8);
    cloud.addEllipse(QPointF(15, 12.5), 4.5, 4.5);
    cloud.addRect(QRectF(5.5, 12, 9.5, 5));
    p.setBrush(c);
    p.drawPath(cloud.simplified());
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The shaft and the arrowhead are white round-jointed strokes, and the head's tip at y 6 lies
    // just above the end of the shaft.
    p.drawLine(QPointF(10.3, 15.5), QPointF(10.3, 6.5));
    p.drawPolyline(QPolygonF({QPointF(7, 9.5), QPointF(10.3, 6), QPointF(13.6, 9.5)}));
}

void drawHeadphones(QPainter& p, const QColor& c)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c, 2.2, Qt::SolidLine, Qt::RoundCap));
    // Spanning 0 to 180 degrees, the arc is the top half of the circle and forms the headband.
    // Short lines drop from its ends, and the ear cups are drawn last so they cover those ends.
    p.drawArc(QRectF(2.5, 2, 15, 15), 0, 180 * 16);
    p.drawLine(QPointF(2.5, 9.5), QPointF(2.5, 12));
    p.drawLine(QPointF(17.5, 9.5), QPointF(17.5, 12));
    p.setPen(QPen(c.darker(160), 0.8));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(1, 11, 5, 7.5), 1.8, 1.8);
    p.drawRoundedRect(QRectF(14, 11, 5, 7.5), 1.8, 1.8);
}

// Each pixmap gets a fresh painter, so pen and brush changes made by one draw function never reach
// the next icon.
QPixmap draw(const IconStyle& style, int size)
{
    // Qt needs a QGuiApplication before any QPixmap is made, so the first call to any list below
    // must come after one exists.
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(style.colour.darker(160), 0.8));
    switch (style.shape) {
    case Shape::Player: drawPlayer(p, style.colour); break;
    case Shape::Phone: drawPhone(p, style.colour); break;
    case Shape::Tv: drawTv(p, style.colour); break;
    case Shape::Handheld: drawHandheld(p, style.colour); break;
    case Shape::Console: drawConsole(p, style.colour); break;
    case Shape::QuickTime: drawQuickTime(p, style.colour); break;
    case Shape::Flash: drawFlash(p, style.colour); break;
    case Shape::Disc: drawDisc(p, style.colour); break;
    case Shape::Film: drawFilm(p, style.colour); break;
    case Shape::Note: drawNote(p, style.colour); break;
    case Shape::Tiles: drawTiles(p, style.colour); break;
    case Shape::Badge: drawBadge(p, style.colour, style.label); break;
    case Shape::Devices: drawDevices(p, style.colour); break;
    case Shape::FlatTv: drawFlatTv(p, style.colour); break;
    case Shape::Upload: drawUpload(p, style.colour); break;
    case Shape::Headphones: drawHeadphones(p, style.colour); break;
    }
    return pm;
}

// Index i of the result is the i-th style, so the order of each list below is the order of its
// icons.
QList<QPixmap> drawAll(std::initializer_list<IconStyle> specs)
{
    QList<QPixmap> list;
    for (const IconStyle& s : specs)
        list.append(draw(s, 20));
    return list;
}

QPixmap glyph(bool expanded)
{
    // The box runs from 3.5 to 12.5. The half-pixel offsets put its 1-pixel border on pixel
    // centres, which keeps the line sharp.
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 3, 0, 13);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor(205, 215, 230));
    p.setBrush(g);
    p.setPen(QPen(QColor(110, 130, 160), 1));
    p.drawRoundedRect(QRectF(3.5, 3.5, 9, 9), 1.5, 1.5);
    p.setPen(QPen(QColor(30, 50, 90), 1.4));
    p.drawLine(QPointF(5.5, 8), QPointF(10.5, 8));
    // Adding the vertical stroke turns the minus into a plus for the collapsed state.
    if (!expanded)
        p.drawLine(QPointF(8, 5.5), QPointF(8, 10.5));
    return pm;
}

} // namespace

const QList<QPixmap>& TCatalogIcons::imglistVideoConverter()
{
    // Twenty-eight styles, one per position. Several positions share a shape and differ only in
    // colour, such as the seven Player entries.
    static const QList<QPixmap> icons = drawAll({
        {Shape::Player, QColor(190, 194, 200)},   // Apple iPod
        {Shape::Phone, QColor(50, 52, 58)},       // Apple iPhone
        {Shape::Tv, QColor(70, 72, 78)},          // Apple TV
        {Shape::Phone, QColor(60, 150, 60)},      // GPhone
        {Shape::Handheld, QColor(40, 40, 45)},    // Sony PSP
        {Shape::Console, QColor(30, 40, 80)},     // Sony PS3
        {Shape::Player, QColor(150, 90, 40)},     // Microsoft Zune
        {Shape::Player, QColor(235, 120, 20)},    // Sony Walkman
        {Shape::Handheld, QColor(40, 90, 170)},   // Archos
        {Shape::Player, QColor(120, 60, 160)},    // Creative Zen
        {Shape::Player, QColor(200, 40, 40)},     // iRiver
        {Shape::Player, QColor(140, 20, 40)},     // Sandisk Sansa
        {Shape::Console, QColor(70, 160, 40)},    // Microsoft xbox 360
        {Shape::Console, QColor(150, 190, 220)},  // Nitendeo WII
        {Shape::Phone, QColor(30, 100, 200)},     // Mobile Phone
        {Shape::Phone, QColor(25, 25, 30)},       // BlackBerry
        {Shape::Phone, QColor(20, 70, 160)},      // Nokia
        {Shape::Tiles, QColor(60, 60, 70)},       // Windows Mobile
        {Shape::QuickTime, QColor(30, 110, 210)}, // Quick Time Video - MOV
        {Shape::Flash, QColor(200, 30, 30)},      // Flash Video
        {Shape::Player, QColor(0, 140, 150)},     // Toshiba Gigabeat
        {Shape::Tv, QColor(20, 20, 25)},          // HD Video
        {Shape::Disc, QColor(215, 170, 40)},      // DVD Video
        {Shape::Disc, QColor(160, 165, 175)},     // SVCD Video
        {Shape::Disc, QColor(70, 120, 200)},      // VCD Video
        {Shape::Film, QColor(0, 120, 120)},       // Matroska Video - MKV
        {Shape::Film, QColor(40, 80, 160)},       // General Video formates
        {Shape::Note, QColor(110, 50, 160)},      // General Audio formates
    });
    return icons;
}

const QList<QPixmap>& TCatalogIcons::imglistipodConverter()
{
    // These six styles repeat, with the same colours, the first list's entries at positions 0, 1,
    // 2, 18, 26 and 27.
    static const QList<QPixmap> icons = drawAll({
        {Shape::Player, QColor(190, 194, 200)},
        {Shape::Phone, QColor(50, 52, 58)},
        {Shape::Tv, QColor(70, 72, 78)},
        {Shape::QuickTime, QColor(30, 110, 210)},
        {Shape::Film, QColor(40, 80, 160)},
        {Shape::Note, QColor(110, 50, 160)},
    });
    return icons;
}

const QList<QPixmap>& TCatalogIcons::imglistModern()
{
    // Eight styles: four codec badges first, then four drawn shapes.
    static const QList<QPixmap> icons = drawAll({
        {Shape::Badge, QColor(0, 125, 140), "265"},   // HEVC / H.265 Video
        {Shape::Badge, QColor(215, 70, 30), "AV1"},   // AV1 Video
        {Shape::Badge, QColor(40, 140, 60), "VP9"},   // WebM Video
        {Shape::Badge, QColor(45, 85, 185), "264"},   // H.264 High Profile
        {Shape::Devices, QColor(55, 60, 70)},         // Phones and Tablets
        {Shape::FlatTv, QColor(35, 35, 40)},          // TV and Streaming
        {Shape::Upload, QColor(40, 140, 230)},        // Web and Sharing
        {Shape::Headphones, QColor(130, 50, 170)},    // Modern Audio
    });
    return icons;
}

const QList<QPixmap>& TCatalogIcons::ImageList2()
{
    // Index 0 is the collapsed glyph, drawn as a plus, and index 1 is the expanded glyph, drawn as
    // a minus.
    static const QList<QPixmap> glyphs = {glyph(false), glyph(true)};
    return glyphs;
}

} // namespace zelvo
