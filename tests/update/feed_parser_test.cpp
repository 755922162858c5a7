/*
 * Checks parseFeed and isNewerVersion against handmade XML documents. An accepted document must
 * give its count, its trimmed version, and only the rows whose indexed element exists below the
 * count, with addresses other than web ones emptied. Malformed, oversized, entity-declaring or
 * wrongly shaped documents must give no value at all. Versions compare as decimal numbers, and
 * unreadable text on either side is never newer.
 */
#include "update/feed_parser.h"

#include "qt_printers.h"

#include <gtest/gtest.h>

using namespace zelvo;

namespace {

// Wraps child elements in the XML declaration and the XMLPackage root that every accepted document
// here needs.
QByteArray package(const QByteArray& children)
{
    return "<?xml version=\"1.0\"?>\n<XMLPackage>" + children + "</XMLPackage>\n";
}

// One accepted document with the count, version and rows parseFeed must return; rows are compared
// by position.
struct ValidCase {
    const char* name;
    QByteArray document;
    int count;
    QString version;
    TAdRows rows;
};

TEST(FeedParser, ReadsRowsThatExistUpToTheCount)
{
    const QString a = QStringLiteral("https://zelvo.app/a.htm");
    const QString b = QStringLiteral("http://zelvo.app/b.htm");
    // Expected rows follow the index, not document order: count 5 with only row0 gives one row,
    // and count 1 with row0 and row1 gives one. With count 4, row0 lacks text and is dropped, row1
    // lacks an address and is kept with an empty one, and the missing row2 leaves no gap. Only
    // http or https with a host survives, in any letter case. Names such as row01, row-1, row1a or
    // a nested row1 are ignored, and of two row0 elements the first wins.
    const ValidCase cases[] = {
        {"rows in index order whatever the document order",
         package("<count number=\"3\"/><videoversion number=\"3.4\"/><row info=\"unused\"/>"
                 "<row2 info=\"C\" url=\"" + b.toUtf8() + "\"/><row0 info=\"A\" url=\"" +
                 a.toUtf8() + "\"/><row1 info=\"B\" url=\"" + b.toUtf8() + "\"/>"),
         3, "3.4", {{"A", a}, {"B", b}, {"C", b}}},
        {"count above the rows present",
         package("<count number=\"5\"/><videoversion number=\"3.3\"/><row0 info=\"A\" url=\"" +
                 a.toUtf8() + "\"/>"),
         5, "3.3", {{"A", a}}},
        {"count below the rows present",
         package("<count number=\"1\"/><videoversion number=\"3.3\"/><row0 info=\"A\" url=\"" +
                 a.toUtf8() + "\"/><row1 info=\"B\" url=\"" + b.toUtf8() + "\"/>"),
         1, "3.3", {{"A", a}}},
        {"gaps, a row without text, a row without address",
         package("<count number=\"4\"/><videoversion number=\" 3.3 \"/><row0 url=\"" +
                 a.toUtf8() + "\"/><row1 info=\"B\"/><row3 info=\"D\" url=\"" + a.toUtf8() +
                 "\"/>"),
         4, "3.3", {{"B", ""}, {"D", a}}},
        {"addresses other than http and https are dropped",
         package("<count number=\"6\"/><videoversion number=\"3.3\"/>"
                 "<row0 info=\"0\" url=\"javascript:alert(1)\"/>"
                 "<row1 info=\"1\" url=\"file:///etc/passwd\"/>"
                 "<row2 info=\"2\" url=\"ftp://zelvo.app/x\"/>"
                 "<row3 info=\"3\" url=\"http:no-host\"/>"
                 "<row4 info=\"4\" url=\"HTTPS://zelvo.app/x.htm\"/>"
                 "<row5 info=\"5\" url=\"error\"/>"),
         6, "3.3",
         {{"0", ""}, {"1", ""}, {"2", ""}, {"3", ""}, {"4", "HTTPS://zelvo.app/x.htm"}, {"5", ""}}},
        {"odd row names, nested rows and repeats: only the first plain child counts",
         package("<count number=\"3\"/><videoversion number=\"3.3\"/><row01 info=\"x\"/>"
                 "<row-1 info=\"x\"/><row1a info=\"x\"/><group><row1 info=\"nested\"/></group>"
                 "<row0 info=\"first\"/><row0 info=\"second\"/>"),
         3, "3.3", {{"first", ""}}},
        {"no rows", package("<count number=\"0\"/><videoversion number=\"3.3\"/><row0 info=\"A\"/>"),
         0, "3.3", {}},
        {"a huge count costs nothing",
         package("<count number=\"2147483647\"/><videoversion number=\"3.3\"/>"
                 "<row0 info=\"A\"/>"),
         2147483647, "3.3", {{"A", ""}}},
        {"entities and non-ASCII text",
         package("<count number=\"1\"/><videoversion number=\"3.3\"/>"
                 "<row0 info=\"Tom &amp; Jerry &#8212; Pr\xc3\xbc" "fung\"/>"),
         1, "3.3", {{QString::fromUtf8("Tom & Jerry \xe2\x80\x94 Pr\xc3\xbc" "fung"), ""}}},
    };
    for (const ValidCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case must parse; the sizes are asserted before indexing so a short result cannot
        // be read past its end.
        const auto feed = parseFeed(c.document);
        ASSERT_TRUE(feed.has_value());
        EXPECT_EQ(feed->Count, c.count);
        EXPECT_EQ(feed->Version, c.version);
        ASSERT_EQ(feed->Rows.size(), c.rows.size());
        for (qsizetype i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(feed->Rows[i].Info, c.rows[i].Info) << "row " << i;
            EXPECT_EQ(feed->Rows[i].Url, c.rows[i].Url) << "row " << i;
        }
    }
}

TEST(FeedParser, RefusesDocumentsThatAreNotAFeed)
{
    const QByteArray good = "<count number=\"1\"/><videoversion number=\"3.4\"/><row0 info=\"A\"/>";
    // A comment of kMaxFeedBytes bytes pushes an otherwise well-formed feed past the limit, so
    // size alone must cause the refusal.
    QByteArray oversized = package(good + "<!--" + QByteArray(kMaxFeedBytes, 'x') + "-->");
    // Each document below must give no value; the entity case expands to only 4 × 8 × 10 × 10 =
    // 3200 characters, so it must be refused for declaring entities, not for its size.
    const struct {
        const char* name;
        QByteArray document;
    } cases[] = {
        {"empty", ""},
        {"not XML", "HTTP error page"},
        {"other root", "<Package>" + good + "</Package>"},
        {"truncated", package(good).left(60)},
        {"content after the root", package(good) + "<XMLPackage/>"},
        {"count missing", package("<videoversion number=\"3.4\"/><row0 info=\"A\"/>")},
        {"count not a number", package("<count number=\"two\"/><videoversion number=\"3.4\"/>")},
        {"version missing", package("<count number=\"1\"/><row0 info=\"A\"/>")},
        {"version with a comma", package("<count number=\"1\"/><videoversion number=\"3,4\"/>")},
        {"version infinite", package("<count number=\"1\"/><videoversion number=\"inf\"/>")},
        {"version as element text only",
         package("<count number=\"1\"/><videoversion>3.4</videoversion>")},
        {"entity expansion",
         "<?xml version=\"1.0\"?><!DOCTYPE XMLPackage [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
         "<XMLPackage><count number=\"1\"/><videoversion number=\"3.4\"/>"
         "<row0 info=\"&c;&c;&c;&c;\"/></XMLPackage>"},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE XMLPackage [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<XMLPackage><count number=\"1\"/><videoversion number=\"3.4\"/>"
         "<row0 info=\"&x;\"/></XMLPackage>"},
        {"undeclared entity", package(QByteArray(good).replace("\"A\"", "\"&x;\""))},
        {"larger than the limit", oversized},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseFeed(c.document).has_value());
    }
}

// Numeric comparison means 3.301 beats 3.300, while 3.31 equals 3.310 and is not newer, and 10
// beats 3.300 where text order would not. The program's text is trimmed first, yet 'x', an empty
// feed version or a program text with a word in it never count as newer.
TEST(FeedParser, ComparesVersionsAsDecimalNumbers)
{
    const struct {
        const char* feed;
        const char* program;
        bool newer;
    } cases[] = {
        {"3.4", " 3.300 ", true},   {"3.301", " 3.300 ", true}, {"3.31", " 3.310 ", false},
        {"3.3", " 3.300 ", false},  {"3.2", " 3.300 ", false},  {"10", " 3.300 ", true},
        {"x", " 3.300 ", false},    {"", " 3.300 ", false},     {"3.4", " ver 1.50 ", false},
    };
    // The failure message names both versions because this loop has no scoped trace.
    for (const auto& c : cases)
        EXPECT_EQ(isNewerVersion(c.feed, c.program), c.newer) << c.feed << " vs " << c.program;
}

} // namespace
