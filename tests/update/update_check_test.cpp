/*
 * Runs TUpdateCheck end to end against a local FeedServer, with prompts and shell openings
 * recorded rather than shown, and a temporary folder for the copies it writes. The tests cover the
 * upgrade question and its answers, the request head sent, the fallback from the network to the
 * last good disk copy and then to the built-in rows, and the default feed address. Others show
 * that a stalled, abandoned or endless answer ends the check without blocking the event loop or
 * growing memory. Each fixture member is made anew for each test, so copies and recordings never
 * carry over between tests.
 */
#include "update/update_check.h"

#include "feed_server.h"
#include "platform/prompt_service.h"
#include "platform/shell_service.h"
#include "qt_printers.h"
#include "update/feed_parser.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace zelvo;

namespace zelvo {
// Declared in the library's namespace so GoogleTest finds it by argument-dependent lookup when row
// lists differ; long text is cut to 60 characters.
void PrintTo(const TAdInfo& row, std::ostream* os)
{
    *os << '{' << row.Info.left(60).toStdString() << ", " << row.Url.toStdString() << '}';
}
} // namespace zelvo

namespace {

const QString kProgram = QStringLiteral("Zelvo Apple TV Video Converter");
const QString kDownloadPage = QStringLiteral("https://zelvo.app/download/");

// Builds a feed with count 2, a bare row element that has no index and so is never read, and rows
// 0 and 1 with web addresses. firstInfo lets a test mark which document the rows came from, or
// make the document oversized.
QByteArray feedDocument(const QByteArray& version, const QByteArray& firstInfo = "Row zero")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<XMLPackage>\n"
           "  <count number=\"2\"/>\n  <videoversion number=\"" +
           version +
           "\"/>\n"
           "  <row info=\"unused\"/>\n"
           "  <row0 info=\"" +
           firstInfo +
           "\" url=\"https://zelvo.app/row0.htm\"/>\n"
           "  <row1 info=\"Row one\" url=\"http://zelvo.app/row1.htm\"/>\n"
           "</XMLPackage>\n";
}

// A marker in place of the contents makes a missing file fail equality checks instead of passing
// as empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class UpdateCheckTest : public ::testing::Test {
protected:
    // Runs a check against the test server and waits until it has finished.
    std::unique_ptr<TUpdateCheck> run(const QString& versionText = QStringLiteral(" 3.300 "),
                                      int timeoutMs = 5000)
    {
        auto check = std::make_unique<TUpdateCheck>(kProgram, versionText, kDownloadPage);
        check->setFeedUrl(server.url());
        check->setFolder(folder.path());
        check->setTimeoutMs(timeoutMs);
        QSignalSpy done(check.get(), &TUpdateCheck::finished);
        check->start();
        // The count check covers a check whose finished signal was already emitted during start(),
        // which a later wait would never see.
        EXPECT_TRUE(done.count() == 1 || done.wait(10000));
        return check;
    }
    QString copy(const char* name) const { return folder.filePath(QLatin1String(name)); }
    void writeCopy(const QByteArray& data)
    {
        QFile f(copy(TUpdateCheck::kFeedCopy));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }

    QTemporaryDir folder;
    FeedServer server;
    // The recorders capture the question asked and the addresses opened, answering prompts with a
    // configurable default instead of a user.
    ScopedRecordingPrompts prompts;
    ScopedRecordingShell shell;
};

// Only a strictly newer feed version asks. 3.31 against 3.310 is equal and asks nothing; Yes opens
// the download page and sets ClosingForUpgrade, No does neither.
TEST_F(UpdateCheckTest, AsksToUpgradeOnlyForANewerVersion)
{
    const struct {
        const char* feedVersion;
        const char* versionText;
        int answer;
        bool asked;
        bool upgrading;
    } cases[] = {
        {"3.4", " 3.300 ", PromptButton::Yes, true, true},
        {"3.4", " 3.300 ", PromptButton::No, true, false},
        {"3.31", " 3.310 ", PromptButton::Yes, false, false},
        {"3.3", " 3.300 ", PromptButton::Yes, false, false},
        {"3.2", " 3.300 ", PromptButton::Yes, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.feedVersion) + " vs" + c.versionText);
        // The recorders and the server's log belong to the fixture and are shared by all cases, so
        // each case clears them first.
        prompts.service.requests.clear();
        prompts.service.defaultAnswer = c.answer;
        shell.service.addresses.clear();
        server.requests.clear();
        server.answer.body = feedDocument(c.feedVersion);

        auto check = std::make_unique<TUpdateCheck>(kProgram, c.versionText, kDownloadPage);
        check->setFeedUrl(server.url());
        check->setFolder(folder.path());
        QSignalSpy upgrade(check.get(), &TUpdateCheck::closeForUpgrade);
        QSignalSpy done(check.get(), &TUpdateCheck::finished);
        check->start();
        ASSERT_TRUE(done.wait(10000));

        ASSERT_EQ(prompts.service.requests.size(), c.asked ? 1 : 0);
        if (c.asked) {
            const PromptRequest& q = prompts.service.requests[0];
            EXPECT_EQ(q.text, "Do you want to upgrade to Zelvo Apple TV Video Converter " +
                                  QString::fromLatin1(c.feedVersion) + " now?");
            EXPECT_EQ(q.caption, "Warning - New Version Available for Download.");
            EXPECT_EQ(q.icon, PromptIcon::Question);
            EXPECT_EQ(q.buttons, PromptButton::Yes | PromptButton::No);
        }
        EXPECT_EQ(shell.service.addresses,
                  c.upgrading ? QList<QString>{kDownloadPage} : QList<QString>{});
        EXPECT_EQ(check->ClosingForUpgrade(), c.upgrading);
        EXPECT_EQ(upgrade.count(), c.upgrading ? 1 : 0);

        // The rows are read whatever the answer.
        EXPECT_EQ(check->source(), TUpdateCheck::Source::Network);
        EXPECT_EQ(check->FeedVersion(), QString::fromLatin1(c.feedVersion));
        EXPECT_EQ(check->AdRows(), (TAdRows{{"Row zero", "https://zelvo.app/row0.htm"},
                                            {"Row one", "http://zelvo.app/row1.htm"}}));
        // Both the feed copy and the download copy must hold exactly the bytes the server sent.
        EXPECT_EQ(readFile(copy(TUpdateCheck::kFeedCopy)), server.answer.body);
        EXPECT_EQ(readFile(copy(TUpdateCheck::kDownloadCopy)), server.answer.body);

        // One request for the feed, with the headers the update server expects.
        ASSERT_EQ(server.requests.size(), 1);
        const QByteArray& head = server.requests[0];
        // The request must use this path and exactly the User-Agent and Accept headers the update
        // server expects.
        EXPECT_TRUE(head.startsWith("GET /zelvo/zelvonet.xml HTTP/1.1\r\n")) << head.data();
        EXPECT_TRUE(head.contains("\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
        EXPECT_TRUE(head.contains("\r\nAccept: text/html, */*\r\n"));
    }
}

TEST_F(UpdateCheckTest, AFeedWithoutRowsLeavesTheNewsEmpty)
{
    // A count of 0 means row0 is never read even though it is present.
    server.answer.body = "<XMLPackage><count number=\"0\"/><videoversion number=\"3.3\"/>"
                         "<row0 info=\"not announced\"/></XMLPackage>";
    const auto check = run();
    EXPECT_EQ(check->source(), TUpdateCheck::Source::Network);
    EXPECT_TRUE(check->AdRows().isEmpty());
    EXPECT_EQ(check->FeedVersion(), "3.3");
}

// Every way the feed can fail to arrive, with and without a good copy from an earlier run.
TEST_F(UpdateCheckTest, FallsBackToTheLastGoodCopyThenTheBuiltInRows)
{
    using Mode = FeedServer::Mode;
    // A first row's text of kMaxFeedBytes bytes takes the whole document past the size limit.
    const QByteArray big = feedDocument("3.4", QByteArray(kMaxFeedBytes, 'x'));
    const struct {
        const char* name;
        FeedServer::Answer answer;
        bool down = false;
        bool noAddress = false;
    } cases[] = {
        {"not well-formed", {Mode::Reply, 200, "<XMLPackage><count number=\"1\">"}},
        {"cut off", {Mode::Truncate, 200, feedDocument("3.4")}},
        {"oversized, announced", {Mode::Reply, 200, big}},
        {"oversized, unannounced", {Mode::Reply, 200, big, false}},
        {"endless", {Mode::Endless, 200, "<XMLPackage>"}},
        {"endless, chunked", {Mode::EndlessChunked, 200, "<XMLPackage>"}},
        {"other root", {Mode::Reply, 200, "<Package><count number=\"1\"/></Package>"}},
        {"count not a number",
         {Mode::Reply, 200,
          "<XMLPackage><count number=\"\"/><videoversion number=\"3.4\"/>"
          "</XMLPackage>"}},
        {"server error with a feed body", {Mode::Reply, 500, feedDocument("3.4")}},
        {"not found", {Mode::Reply, 404, "not here"}},
        {"server down", {}, true},
        {"no feed address", {}, false, true},
    };
    // Version 9.9 is newer than 3.300, so the absence of any prompt proves that rows from a disk
    // copy never ask to upgrade.
    const QByteArray earlier = feedDocument("9.9", "From the copy");
    for (const auto& c : cases) {
        for (const bool haveCopy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (haveCopy ? ", with copy" : ", no copy"));
            // The copy from the previous case is removed so only this case decides whether one
            // exists.
            QFile::remove(copy(TUpdateCheck::kFeedCopy));
            if (haveCopy)
                writeCopy(earlier);
            server.answer = c.answer;
            // A server that listened and then closed gives an address on which the connection is
            // refused.
            FeedServer downServer;
            downServer.shutDown();
            prompts.service.requests.clear();

            auto check =
                std::make_unique<TUpdateCheck>(kProgram, QStringLiteral(" 3.300 "), kDownloadPage);
            check->setFeedUrl(c.noAddress ? QUrl() : c.down ? downServer.url() : server.url());
            server.requests.clear();
            check->setFolder(folder.path());
            QSignalSpy done(check.get(), &TUpdateCheck::finished);
            check->start();
            ASSERT_TRUE(done.wait(10000));

            if (c.noAddress) {
                // With no address the check must fall back without sending anything.
                EXPECT_TRUE(server.requests.isEmpty());
            }
            EXPECT_TRUE(prompts.service.requests.isEmpty()); // never from a copy, never a message
            EXPECT_TRUE(shell.service.addresses.isEmpty());
            EXPECT_FALSE(check->ClosingForUpgrade());
            if (haveCopy) {
                EXPECT_EQ(check->source(), TUpdateCheck::Source::DiskCopy);
                EXPECT_EQ(check->FeedVersion(), "9.9");
                ASSERT_EQ(check->AdRows().size(), 2);
                EXPECT_EQ(check->AdRows()[0].Info, "From the copy");
                // A failed fetch must leave the earlier good copy as it was.
                EXPECT_EQ(readFile(copy(TUpdateCheck::kFeedCopy)), earlier); // kept
            } else {
                EXPECT_EQ(check->source(), TUpdateCheck::Source::BuiltIn);
                EXPECT_EQ(check->FeedVersion(), "");
                EXPECT_EQ(check->AdRows(), builtInAdRows());
                // A failed fetch must not create a copy.
                EXPECT_FALSE(QFile::exists(copy(TUpdateCheck::kFeedCopy)));
            }
        }
    }
}

TEST_F(UpdateCheckTest, BuiltInRowsAreSevenProductPages)
{
    const TAdRows rows = builtInAdRows();
    ASSERT_EQ(rows.size(), 7);
    for (const TAdInfo& row : rows) {
        EXPECT_TRUE(row.Info.endsWith("Download Now")) << row.Info.toStdString();
        EXPECT_TRUE(row.Url.startsWith("https://zelvo.app/")) << row.Url.toStdString();
    }
}

TEST_F(UpdateCheckTest, NewChecksTakeTheProgramsFeedAddress)
{
    // Clearing the default right after construction shows that the check takes the address when
    // built, not when started.
    EXPECT_TRUE(TUpdateCheck::defaultFeedUrl().isEmpty()) << "none until the program sets one";
    server.answer.body = feedDocument("3.3");
    TUpdateCheck::setDefaultFeedUrl(server.url());
    TUpdateCheck check(kProgram, QStringLiteral(" 3.300 "), kDownloadPage);
    TUpdateCheck::setDefaultFeedUrl(QUrl());
    check.setFolder(folder.path());
    QSignalSpy done(&check, &TUpdateCheck::finished);
    check.start();
    ASSERT_TRUE(done.wait(10000));
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(check.source(), TUpdateCheck::Source::Network);
}

TEST_F(UpdateCheckTest, ANextRunWithoutNetworkReadsTheCopyOfThisOne)
{
    server.answer.body = feedDocument("3.3", "Saved for later");
    // The first run writes the copy that the second run, with the server closed, must read back
    // unchanged.
    const TAdRows online = run()->AdRows();
    ASSERT_EQ(online.size(), 2);

    server.shutDown();
    const auto offline = run();
    EXPECT_EQ(offline->source(), TUpdateCheck::Source::DiskCopy);
    EXPECT_EQ(offline->AdRows(), online);
    EXPECT_EQ(offline->FeedVersion(), "3.3");
}

TEST_F(UpdateCheckTest, ASilentServerTimesOutWhileTheEventLoopRuns)
{
    server.answer.mode = FeedServer::Mode::Stall;
    constexpr int kTimeoutMs = 400;
    TUpdateCheck check(kProgram, QStringLiteral(" 3.300 "), kDownloadPage);
    check.setFeedUrl(server.url());
    check.setFolder(folder.path());
    check.setTimeoutMs(kTimeoutMs);
    QSignalSpy done(&check, &TUpdateCheck::finished);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    // At a 20 ms tick and a 400 ms time-out about 20 ticks fit, so five is a coarse proof that the
    // loop kept running.
    ticker.start(20);

    QElapsedTimer clock;
    clock.start();
    check.start();
    // start() must return within 100 ms, leaving the request running in the background.
    EXPECT_LT(clock.elapsed(), 100); // start() does not wait for the answer
    EXPECT_FALSE(check.isFinished());
    ASSERT_TRUE(done.wait(10000));

    // With kTimeoutMs of 400, the check may not end before 360 ms.
    EXPECT_GE(clock.elapsed(), kTimeoutMs * 9 / 10); // coarse timers may fire a little early
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_GE(ticks, 5); // the loop kept running while the request waited
    EXPECT_EQ(server.requests.size(), 1);
    EXPECT_EQ(check.source(), TUpdateCheck::Source::BuiltIn);
}

TEST_F(UpdateCheckTest, ClosingTheWindowDuringTheRequestEndsItQuietly)
{
    server.answer.mode = FeedServer::Mode::Stall;
    auto check = std::make_unique<TUpdateCheck>(kProgram, QStringLiteral(" 3.300 "), kDownloadPage);
    check->setFeedUrl(server.url());
    check->setFolder(folder.path());
    check->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests.isEmpty(); }, 10000));
    // Destroying the check mid-request must stop it; processing events afterwards gives any late
    // callbacks the chance to misbehave before the checks.
    check.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompts.service.requests.isEmpty());
    EXPECT_FALSE(QFile::exists(copy(TUpdateCheck::kDownloadCopy)));
}

// Kilobytes of a /proc/self/status line such as "VmRSS", -1 when missing.
qint64 statusKb(const char* key)
{
    // This works only where the file exists; a line such as "VmRSS:   12345 kB" gives 12345.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB$").arg(QLatin1String(key)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(QString::fromLatin1(f.readAll()));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// A chunked answer declares no length and never ends: the size limit still ends the check,
// even when the main thread is busy elsewhere while the answer pours in.
TEST_F(UpdateCheckTest, AnEndlessChunkedAnswerEndsTheCheckWithoutGrowing)
{
    // Resident memory before the check, in kilobytes, is the base for the growth allowed below.
    const qint64 before = statusKb("VmRSS");
    ASSERT_GT(before, 0);
    server.answer = {FeedServer::Mode::EndlessChunked, 200, feedDocument("3.4")};

    auto check = std::make_unique<TUpdateCheck>(kProgram, QStringLiteral(" 3.300 "), kDownloadPage);
    check->setFeedUrl(server.url());
    check->setFolder(folder.path());
    // A 15 s time-out, with the check required to end within 7.5 s, shows that the size limit
    // ended it.
    constexpr int kTimeoutMs = 15000; // far beyond what the limit needs
    check->setTimeoutMs(kTimeoutMs);
    QSignalSpy done(check.get(), &TUpdateCheck::finished);
    qint64 peak = before;
    const auto sample = [&] { peak = std::max(peak, statusKb("VmRSS")); };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, sample);
    // Sampling every 5 ms catches a peak; the sample after the one-second sleep catches what
    // arrived while the main thread was blocked.
    sampler.start(5);
    QElapsedTimer clock;
    clock.start();
    // Not a wait for anything: the main thread is simply busy (a long list being filled)
    // just as the answer starts, while the network thread goes on receiving.
    QObject::connect(&server, &FeedServer::answering, [&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        sample();
    });
    check->start();
    ASSERT_TRUE(done.count() == 1 || done.wait(30000));
    sampler.stop();
    sample();

    EXPECT_LT(clock.elapsed(), kTimeoutMs / 2) << "ended by the time-out, not the size limit";
    // Growth is in kilobytes, so 64 × 1024 allows 64 MiB over the starting resident size.
    EXPECT_LT(peak - before, 64 * 1024) << "grew by " << (peak - before) / 1024 << " MB";
    EXPECT_EQ(check->source(), TUpdateCheck::Source::BuiltIn);
    EXPECT_EQ(check->FeedVersion(), "");
    EXPECT_TRUE(prompts.service.requests.isEmpty());
    // An endless answer must leave no download copy and fall back to the built-in rows.
    EXPECT_FALSE(QFile::exists(copy(TUpdateCheck::kDownloadCopy)));
    EXPECT_EQ(server.requests.size(), 1);
}

} // namespace
