// The platform layer's pure parts, checked on every platform.
#include "support/TestSupport.h"

#include "platform/Paths.h"

#include <QDir>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

// One row of the table. The pointers own nothing, so the text behind them must live as long as the
// tests do: string literals do, and so do the namespace-scope arrays deep and deepLong.
struct LongPathCase
{
    // Ends up in the test's name through the lambda that closes the table, so it must be unique
    // among the rows and hold only letters, digits and underscores.
    const char *row;
    const char *path; // UTF-8
    const char *longForm;
};

class LongPathForm : public ::testing::TestWithParam<LongPathCase>
{};

TEST_P(LongPathForm, IsTheFormQtGivesItsOwnCalls)
{
    EXPECT_EQ(backupfiles::longPathForm(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().longForm));
}

// 314 characters: 3 for the drive, five folders of 60, four separators between them and 7 for the
// separator and file name. The prefix makes deepLong 318. The Deep row points into both arrays, so
// neither may be a temporary.
const QByteArray deep = "C:\\" + QByteArray(60, 'a') + "\\" + QByteArray(60, 'b') + "\\"
                        + QByteArray(60, 'c') + "\\" + QByteArray(60, 'd') + "\\"
                        + QByteArray(60, 'e') + "\\id.xml";
const QByteArray deepLong = "\\\\?\\" + deep;

// Three outcomes are expected. Absolute drive and share paths are resolved and prefixed: in
// DotsResolved the single dot goes, b and the double dot cancel, and a, c and id.xml remain. Paths
// that already carry the prefix or name a device come back untouched, dots included. All others
// keep their dots and gain no prefix.
INSTANTIATE_TEST_SUITE_P(
    Rows, LongPathForm,
    ::testing::Values(
        LongPathCase{"Drive", "C:\\backups\\id.xml", "\\\\?\\C:\\backups\\id.xml"},
        LongPathCase{"DriveWithSlashes", "d:/backups/id.xml", "\\\\?\\d:\\backups\\id.xml"},
        LongPathCase{"MixedSeparators", "C:/backups\\3d/id.xml", "\\\\?\\C:\\backups\\3d\\id.xml"},
        LongPathCase{"DotsResolved", "C:\\a\\.\\b\\..\\c\\id.xml", "\\\\?\\C:\\a\\c\\id.xml"},
        LongPathCase{"DoubledAndTrailingSeparators", "C:\\a\\\\b\\", "\\\\?\\C:\\a\\b"},
        LongPathCase{"DriveRoot", "C:\\", "\\\\?\\C:\\"},
        LongPathCase{"NothingAboveTheDriveRoot", "C:\\..\\..\\a", "\\\\?\\C:\\a"},
        LongPathCase{"Unc", "\\\\server\\share\\backups\\id.xml",
                     "\\\\?\\UNC\\server\\share\\backups\\id.xml"},
        LongPathCase{"UncWithSlashes", "//server/share/id.xml",
                     "\\\\?\\UNC\\server\\share\\id.xml"},
        LongPathCase{"NothingAboveTheShare", "\\\\server\\share\\..\\id.xml",
                     "\\\\?\\UNC\\server\\share\\id.xml"},
        LongPathCase{"AlreadyLong", "\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
        LongPathCase{"AlreadyLongUnc", "\\\\?\\UNC\\server\\share\\a",
                     "\\\\?\\UNC\\server\\share\\a"},
        LongPathCase{"Device", "\\\\.\\pipe\\backup", "\\\\.\\pipe\\backup"},
        LongPathCase{"NonAscii", "C:\\h\xC3\xB4te\\\xD0\x96.xml",
                     "\\\\?\\C:\\h\xC3\xB4te\\\xD0\x96.xml"},
        LongPathCase{"Deep", deep.constData(), deepLong.constData()},
        // Not absolute: the caller makes them absolute first; only separators change.
        LongPathCase{"Relative", "backups/id.xml", "backups\\id.xml"},
        LongPathCase{"RelativeWithDots", "..\\id.xml", "..\\id.xml"},
        LongPathCase{"OnTheCurrentDrive", "\\backups\\id.xml", "\\backups\\id.xml"},
        LongPathCase{"DriveRelative", "C:backups\\id.xml", "C:backups\\id.xml"},
        LongPathCase{"NoDriveLetter", "1:\\backups", "1:\\backups"}, LongPathCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<LongPathCase> &info) { return std::string(info.param.row); });

TEST(WindowsHoldsName, RefusesWhatNoWindowsFileNameHolds)
{
    // No XML reading happens here: "&amp;" is five ordinary characters. Outer spaces, a final dot
    // and U+FFFE are expected to pass too.
    for (const char *name : {"ab01", "Info.plist", "a[1]", "caf\xc3\xa9", " a ", "a.", "&amp;",
                             "]]", "\xef\xbf\xbe"}) {
        EXPECT_TRUE(backupfiles::windowsHoldsName(QString::fromUtf8(name))) << name;
    }
    // Each name has a reserved character or a control byte below 0x20. The literal with byte 1 is
    // split in two because a hex escape would otherwise take the following b as another digit.
    for (const char *name : {"a<b", "a>b", "]]>", "C:x", "\"q\"", "a|b", "?", "*", "a\rb",
                             "a\x01"
                             "b",
                             "\x1f", "\t\n"}) {
        EXPECT_FALSE(backupfiles::windowsHoldsName(QString::fromUtf8(name))) << name;
    }
}

#if defined(_WIN32)
// What the library hands to Windows: the long form of the absolute path, relative
// paths taken from the current folder, and the trailing spaces that Windows' own
// absolute form drops kept, so that the library and Qt name one file. Wine takes paths
// past 260 characters in any form, so only the conversion shows that the library
// would reach them on Windows.
TEST(NativePath, IsTheLongFormOfTheAbsolutePath)
{
    const QString current = QDir::toNativeSeparators(QDir::currentPath());
    // A relative path's long form, from the current folder's (tested above).
    const auto fromCurrent = [&current](const QString &relative) {
        return backupfiles::longPathForm(current + QLatin1Char('\\') + relative);
    };
    // The relative rows build their expected values with fromCurrent, so they mean something only
    // if the current folder itself gets the prefix.
    ASSERT_TRUE(fromCurrent(QStringLiteral("x")).startsWith(QLatin1String("\\\\?\\")));
    // 362 characters, three folders of 120 and two separators, so the path is past 260 before the
    // current folder is put in front.
    const QString deep = QString(QLatin1Char('d')).repeated(120) + QLatin1Char('/')
                         + QString(QLatin1Char('e')).repeated(120) + QLatin1Char('/')
                         + QString(QLatin1Char('f')).repeated(120);
    const struct
    {
        QString path, native;
    } rows[] = {
        {QStringLiteral("C:/backups/../b/id.xml"), QStringLiteral("\\\\?\\C:\\b\\id.xml")},
        {QStringLiteral("\\\\?\\C:\\a\\..\\b"), QStringLiteral("\\\\?\\C:\\a\\..\\b")},
        {QStringLiteral("//server/share/id.xml"),
         QStringLiteral("\\\\?\\UNC\\server\\share\\id.xml")},
        {QStringLiteral("backups/id.xml"), fromCurrent(QStringLiteral("backups\\id.xml"))},
        {QStringLiteral("backups/id.xml  "), fromCurrent(QStringLiteral("backups\\id.xml  "))},
        {deep, fromCurrent(QDir::toNativeSeparators(deep))},
    };
    for (const auto &row : rows)
        EXPECT_EQ(backupfiles::nativePath(row.path), row.native) << row.path.toStdString();
    // Shows that the deep row really went beyond the classic limit of 260, whatever the length of
    // the current folder.
    EXPECT_GT(backupfiles::nativePath(deep).size(), MAX_PATH);
}
#endif

} // namespace
