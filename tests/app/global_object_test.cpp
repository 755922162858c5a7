/*
 * Tests application-wide values and helpers: the start values of TGlobalObject and the guards on
 * its setters, the layout of version texts, the rule that ends messages with a full stop, and
 * which exceptions reach the prompt service with which icon. The setter cases are table-driven
 * through member pointers, and each case uses a fresh object so that no case can affect the next.
 */
#include "app/application.h"
#include "app/global_object.h"
#include "media/engine/ffmpeg_exception.h"
#include "platform/exceptions.h"
#include "platform/paths.h"
#include "platform/prompt_service.h"

#include "qt_printers.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

TEST(GlobalObject, SettersKeepTheOldValueWhenTheGuardRefuses)
{
    using Setter = void (TGlobalObject::*)(const QString&);
    using Getter = const QString& (TGlobalObject::*)() const;
    // Each row names the field for failure messages, pairs a setter and a getter by member
    // pointer, and gives one value the guard refuses and one it accepts.
    struct Case {
        const char* field;
        Setter set;
        Getter get;
        const char* refused;
        const char* accepted;
    };
    const Case cases[] = {
        {"HelpURL", &TGlobalObject::SetHelpURL, &TGlobalObject::HelpURL, "", "h"},
        {"SettingsFile", &TGlobalObject::SetSettingsFile, &TGlobalObject::SettingsFile, "/a.", "/a.i"},
        {"ProfileFile", &TGlobalObject::SetProfileFile, &TGlobalObject::ProfileFile, "abc", "abcd"},
        {"ProgramName", &TGlobalObject::SetProgramName, &TGlobalObject::ProgramName, "", "P"},
        {"VersionText", &TGlobalObject::SetVersionText, &TGlobalObject::VersionText, "", " 1 "},
        {"UpdateURL", &TGlobalObject::SetUpdateURL, &TGlobalObject::UpdateURL, "", "u"},
        {"WebSiteURL", &TGlobalObject::SetWebSiteURL, &TGlobalObject::WebSiteURL, "", "w"},
    };
    for (const Case& c : cases) {
        TGlobalObject g;
        const QString before = (g.*c.get)();
        // The start value must be non-empty; otherwise a refused empty value could not be told
        // apart from one that was stored.
        EXPECT_FALSE(before.isEmpty()) << c.field;
        (g.*c.set)(c.refused);
        // The refused value must leave the getter unchanged, and the accepted one must then be
        // returned exactly.
        EXPECT_EQ((g.*c.get)(), before) << c.field;
        (g.*c.set)(c.accepted);
        EXPECT_EQ((g.*c.get)(), c.accepted) << c.field;
    }
}

TEST(GlobalObject, StartValues)
{
    TGlobalObject g;
    EXPECT_EQ(g.ProgramName(), "Zelvo Apple TV Video Converter");
    EXPECT_EQ(g.VersionText(), " ver 1.50 ");
    EXPECT_TRUE(g.SettingsFile().endsWith("/zelvozovavorvideoconverter.ini"));
    EXPECT_TRUE(g.ProfileFile().endsWith("/zelvozovavorformat.ini"));
    // An upgrade opens the web site's download page, not an installer program.
    EXPECT_EQ(QUrl(g.UpdateURL()).scheme(), "https");
    EXPECT_EQ(QUrl(g.UpdateURL()).host(), QUrl(g.WebSiteURL()).host());
    EXPECT_TRUE(QUrl(g.UpdateURL()).path().startsWith("/download"));
    EXPECT_FALSE(g.UpdateURL().endsWith(".exe") || g.UpdateURL().endsWith(".msi"));
    EXPECT_TRUE(g.WebSiteURL().endsWith("zovavor-video-converter.htm"));
    EXPECT_TRUE(g.HelpURL().endsWith("zovavor-video-converter-help.htm"));
}

TEST(VersionText, NumbersAfterTheFirstRunTogether)
{
    // Only the first number keeps its dot and the rest run together: 10, 0, 12, 3 gives "10." +
    // "0" + "12" + "3", padded by one space on each side, so " 10.0123 ".
    EXPECT_EQ(versionText(3, 3, 0, 0), " 3.300 ");
    EXPECT_EQ(versionText(3, 3, 1, 0), " 3.310 ");
    EXPECT_EQ(versionText(10, 0, 12, 3), " 10.0123 ");
    EXPECT_EQ(programVersionText(), " 3.300 ");
}

TEST(ExceptionHandler, FullStopRule)
{
    // A full stop is added unless the text already ends in a stop, an exclamation mark, a closing
    // parenthesis or a quote; empty text stays empty, and a trailing slash still gets one.
    const std::pair<const char*, const char*> cases[] = {
        {"Cannot open file", "Cannot open file."}, {"code 42", "code 42."},
        {"Done!", "Done!"},                         {"Done.", "Done."},
        {"", ""},                                   {"(x)", "(x)"},
        {"path/", "path/."},         {"name 'x'", "name 'x'"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(withFullStop(in), out) << in;
}

TEST(ExceptionHandler, IconDependsOnTheKindOfException)
{
    ScopedRecordingPrompts prompts;
    setApplicationTitle("Title");
    showApplicationException(std::make_exception_ptr(FFmpegException("Unknown encoder x")));
    showApplicationException(std::make_exception_ptr(AccessViolation("read of address 0")));
    showApplicationException(std::make_exception_ptr(std::runtime_error("Disk full")));
    // Three exceptions but only two requests: the AccessViolation produces none, the engine error
    // is shown as a warning and the plain runtime_error as an error, and each text gains a full
    // stop.
    ASSERT_EQ(prompts.service.requests.size(), 2);
    EXPECT_EQ(prompts.service.requests[0].text, "Unknown encoder x.");
    EXPECT_EQ(prompts.service.requests[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompts.service.requests[0].caption, "Title");
    EXPECT_EQ(prompts.service.requests[1].text, "Disk full.");
    EXPECT_EQ(prompts.service.requests[1].icon, PromptIcon::Error);
}

} // namespace
