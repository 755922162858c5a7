#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QTimer;

namespace zelvo {

// Splash window shown while the main window is created; it closes itself once the
// main window is showing.
class TfrmCover : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCover(QWidget* parent = nullptr);

    // Loads the shipped pictures from programFolder + "skin/"; the later one wins.
    void FormCreate(const QString& programFolder);
    void setMainWindow(QWidget* w) { mainWindow_ = w; }

    QLabel* imgCover = nullptr;
    QTimer* tmr1 = nullptr;

public slots:
    void tmr1Timer();

protected:
    void showEvent(QShowEvent* e) override;

private:
    QPointer<QWidget> mainWindow_;
};

} // namespace zelvo
