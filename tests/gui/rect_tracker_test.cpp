// The crop rectangle: dragging inside moves it, each handle resizes from its side or
// corner, it never gets smaller than 10 x 10, and it draws only its outline and handles.
#include "dialogs/rect_tracker.h"

#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using namespace zelvo;

class RectTrackerTest : public QObject {
    Q_OBJECT

    // Mouse events as the window delivers them, with the button held while moving.
    static void drag(TRectTracker& t, QPoint from, QPoint by)
    {
        auto send = [&t](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(local), QPointF(t.mapToGlobal(local)), Qt::LeftButton,
                          buttons, Qt::NoModifier);
            QCoreApplication::sendEvent(&t, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        // Positions relative to where the tracker was when pressed: it moves under the mouse.
        const QPoint origin = t.mapToGlobal(QPoint());
        for (int step = 1; step <= 4; ++step) {
            const QPoint global = origin + from + by * step / 4;
            send(QEvent::MouseMove, t.mapFromGlobal(global), Qt::LeftButton);
        }
        send(QEvent::MouseButtonRelease, t.mapFromGlobal(origin + from + by), Qt::NoButton);
    }

private slots:
    void dragging_data()
    {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("by");
        QTest::addColumn<QRect>("result");
        // The tracker starts at (50, 40), 100 x 80.
        QTest::newRow("inside moves") << QPoint(50, 40) << QPoint(10, 5) << QRect(60, 45, 100, 80);
        QTest::newRow("right handle") << QPoint(97, 40) << QPoint(20, 9) << QRect(50, 40, 120, 80);
        QTest::newRow("bottom handle")
            << QPoint(50, 77) << QPoint(7, -30) << QRect(50, 40, 100, 50);
        QTest::newRow("top-left handle") << QPoint(2, 2) << QPoint(5, 6) << QRect(55, 46, 95, 74);
        QTest::newRow("bottom-right handle")
            << QPoint(97, 77) << QPoint(-10, 10) << QRect(50, 40, 90, 90);
        QTest::newRow("left past the right edge")
            << QPoint(2, 40) << QPoint(200, 0) << QRect(140, 40, 10, 80);
        QTest::newRow("top past the bottom edge")
            << QPoint(50, 2) << QPoint(0, 300) << QRect(50, 110, 100, 10);
        QTest::newRow("bottom up past the top")
            << QPoint(50, 77) << QPoint(0, -300) << QRect(50, 40, 100, 10);
    }

    void dragging()
    {
        QFETCH(QPoint, from);
        QFETCH(QPoint, by);
        QFETCH(QRect, result);
        QWidget parent;
        parent.resize(400, 300);
        TRectTracker t(&parent);
        t.setGeometry(50, 40, 100, 80);
        parent.show();
        QVERIFY(QTest::qWaitForWindowExposed(&parent));
        QSignalSpy pressed(&t, &TRectTracker::mousePressed);
        QSignalSpy moved(&t, &TRectTracker::mouseMoved);
        drag(t, from, by);
        QCOMPARE(t.geometry(), result);
        QCOMPARE(pressed.count(), 1);
        QVERIFY(moved.count() >= 1);
        QCOMPARE(t.innerRect(), result.adjusted(2, 2, -2, -2));
    }

    void drawsOutlineAndHandlesOnly()
    {
        QWidget parent;
        parent.resize(200, 150);
        parent.setAutoFillBackground(true);
        QPalette p = parent.palette();
        p.setColor(QPalette::Window, Qt::red);
        parent.setPalette(p);
        TRectTracker t(&parent);
        t.setGeometry(20, 10, 100, 80);
        const QImage shot = parent.grab().toImage();
        const QPoint o(20, 10);
        auto at = [&](int x, int y) { return shot.pixelColor(o + QPoint(x, y)); };
        for (QPoint corner : {QPoint(0, 0), QPoint(95, 0), QPoint(0, 75), QPoint(95, 75),
                              QPoint(47, 0), QPoint(0, 37), QPoint(95, 37), QPoint(47, 75)})
            for (QPoint inHandle : {QPoint(0, 0), QPoint(4, 4)})
                QCOMPARE(at(corner.x() + inHandle.x(), corner.y() + inHandle.y()),
                         QColor(Qt::black));
        QCOMPARE(at(50, 40), QColor(Qt::red)); // the picture under it shows through
        // The dotted outline runs along row 2 between the handles: black and gaps.
        int black = 0;
        for (int x = 10; x < 40; ++x)
            black += at(x, 2) == QColor(Qt::black);
        QVERIFY2(black > 5 && black < 30, qPrintable(QString::number(black)));
        QCOMPARE(at(20, 1), QColor(Qt::red));
    }
};

QTEST_MAIN(RectTrackerTest)
#include "rect_tracker_test.moc"
