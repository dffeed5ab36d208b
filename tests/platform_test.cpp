// The platform layer's pure parts, checked on every platform.
#include "support/TestSupport.h"

#include "platform/Platform.h"

namespace {

struct LongPathCase
{
    const char *row;
    const char *path;    // UTF-8
    const char *longForm;
};

class LongPathForm : public ::testing::TestWithParam<LongPathCase>
{
};

TEST_P(LongPathForm, IsTheFormQtGivesItsOwnCalls)
{
    EXPECT_EQ(backupfiles::longPathForm(QString::fromUtf8(GetParam().path)),
              QString::fromUtf8(GetParam().longForm));
}

const QByteArray deep = "C:\\" + QByteArray(60, 'a') + "\\" + QByteArray(60, 'b') + "\\"
    + QByteArray(60, 'c') + "\\" + QByteArray(60, 'd') + "\\" + QByteArray(60, 'e') + "\\id.xml";
const QByteArray deepLong = "\\\\?\\" + deep;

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
        LongPathCase{"Unc", "\\\\server\\share\\backups\\id.xml", "\\\\?\\UNC\\server\\share\\backups\\id.xml"},
        LongPathCase{"UncWithSlashes", "//server/share/id.xml", "\\\\?\\UNC\\server\\share\\id.xml"},
        LongPathCase{"NothingAboveTheShare", "\\\\server\\share\\..\\id.xml", "\\\\?\\UNC\\server\\share\\id.xml"},
        LongPathCase{"AlreadyLong", "\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
        LongPathCase{"AlreadyLongUnc", "\\\\?\\UNC\\server\\share\\a", "\\\\?\\UNC\\server\\share\\a"},
        LongPathCase{"Device", "\\\\.\\pipe\\backup", "\\\\.\\pipe\\backup"},
        LongPathCase{"NonAscii", "C:\\h\xC3\xB4te\\\xD0\x96.xml", "\\\\?\\C:\\h\xC3\xB4te\\\xD0\x96.xml"},
        LongPathCase{"Deep", deep.constData(), deepLong.constData()},
        // Not absolute: the caller makes them absolute first; only separators change.
        LongPathCase{"Relative", "backups/id.xml", "backups\\id.xml"},
        LongPathCase{"RelativeWithDots", "..\\id.xml", "..\\id.xml"},
        LongPathCase{"OnTheCurrentDrive", "\\backups\\id.xml", "\\backups\\id.xml"},
        LongPathCase{"DriveRelative", "C:backups\\id.xml", "C:backups\\id.xml"},
        LongPathCase{"NoDriveLetter", "1:\\backups", "1:\\backups"},
        LongPathCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<LongPathCase> &info) { return std::string(info.param.row); });

} // namespace
