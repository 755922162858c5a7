#pragma once

#include <QDialog>

#include <memory>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zelvo {

class TTranscoder;

// Read-only facts of one job's source file: path, duration, container, the first video
// stream, the first audio stream, and the lines of every audio track, subtitle track and
// chapter. Opens the file through a task component of its own.
class TfrmFileInfo : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFileInfo(QWidget* parent = nullptr);
    ~TfrmFileInfo() override;

    // The selected job's source; empty when the list has no rows.
    void SetSourceFile(const QString& path) { sourceFile_ = path; }

    // The path as the name label shows it: whole up to 45 characters, else the first 40,
    // "..", the extension and two blanks.
    static QString ShortName(const QString& path);

    QLabel* lbl1 = nullptr;
    QLabel* lblSourceName = nullptr;
    QLabel* lbl3 = nullptr;
    QLabel* lblFileLength = nullptr;
    QGroupBox* grpbx1 = nullptr;
    QLineEdit* edtFormat = nullptr;
    QLineEdit* edtResloution = nullptr;
    QLineEdit* edtBitRate = nullptr;
    QLineEdit* edtFrameRate = nullptr;
    QLineEdit* edtTotalFrame = nullptr;
    QGroupBox* grpbx2 = nullptr;
    QLineEdit* edtAudioForamt = nullptr;
    QLineEdit* edtAudioBitRate = nullptr;
    QLineEdit* edtSampleRate = nullptr;
    QLineEdit* edtChannel = nullptr;
    QGroupBox* grpbx3 = nullptr;
    QPlainTextEdit* memTracks = nullptr; // the probe's track lines, or "none"
    QPushButton* btn1 = nullptr;
    std::unique_ptr<TTranscoder> CCAVC;

public slots:
    void FormShow();
    void btn1Click() { close(); }
    // Every way out (Ok, the title bar, Esc) ends here.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void clearBoxes();
    // Lets go of the shown file: its task and the component's own probe.
    void releaseFile();
    QString sourceFile_;
};

} // namespace zelvo
