#include "engine_test_support.h"

using namespace zelvo;
using namespace zelvo::test;

namespace {

class OptionBadInputTest : public EngineTest {};

// Every name of the table, and a few the generic setter handles, with values nobody
// should send: each either works or raises a message; nothing crashes (this test is
// also run under AddressSanitizer).
TEST_F(OptionBadInputTest, EveryOptionSurvivesHostileValues) {
    QStringList names = TOptionTable::DispatchNames();
    names << "g"
          << "flags"
          << "coder"
          << "muxrate"
          << "sws_flags"
          << "no_such_option";
    const QString values[] = {
        QString(),
        QStringLiteral("99999999999999999999999999"),
        QStringLiteral("-5"),
        QStringLiteral("Größe:日本語=é"),
        QString(10000, QLatin1Char('x')),
        QString(10000, QLatin1Char('9')),
    };
    int refused = 0;
    for (const QString& name : names) {
        for (const QString& value : values) {
            SCOPED_TRACE((name + " = " + value.left(40)).toStdString());
            table.ResetTask();
            table.outputs = 1;
            state().frameWidth = 320;
            state().frameHeight = 240;
            try {
                table.ParseOption(name, value);
            } catch (const FFmpegException& e) {
                EXPECT_STRNE(e.what(), "");
                ++refused;
            } catch (const EAssertionFailed& e) {
                EXPECT_TRUE(name.endsWith("tag")) << e.what();
                ++refused;
            }
            FFLogger().SetLogLevel(llInfo); // "loglevel" may have changed it
        }
    }
    EXPECT_GT(refused, 0);
}

} // namespace
