// What a creation makes of a dead session's journal: every whole record replayed once,
// whatever the names; a journal torn, cut or damaged replayed up to its last trusted
// record and kept aside when damaged; a journal of the last version; and a replay over
// a document that another writer changed, which the next creations must not undo.
#include "support/HostProcess.h"
#include "support/JournalBackup.h"
#include "support/JournalSession.h"

#include "BackupFilesManager.h"
#include "backupfiles.h"
#include "journal/JournalFormat.h"

#include <QFile>

#include <random>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using JournalReplay = JournalBackup;
using DamagedJournal = JournalBackup;

// Names are journaled one byte a character when every character fits, two otherwise;
// either way the next creation has them as the calls gave them.
TEST_F(JournalReplay, NamesOfEveryWidthComeBackAsGiven)
{
    const std::vector<std::string> names = {"plain.txt",
                                            "caf\xc3\xa9",
                                            "\xc3\xbf\x7f",
                                            "\xc4\x80",
                                            "\xe5\x90\x8d\xe5\x89\x8d",
                                            "smile\xf0\x9f\x98\x80",
                                            std::string(300, 'n') + "\xc3\xa9"};
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    for (size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(updateFile(m, (root() + "/id/" + names[i]).c_str(), unsigned(10 + i)), 0) << i;
    removeFile(m, (root() + "/id/" + names[3]).c_str());
    const std::vector<std::string> live = snapshot(m);
    dies(m, path());
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(snapshot(m), live);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(fileSize(m, names[i].c_str()), i == 3 ? 0 : int(10 + i)) << i;
    ASSERT_EQ(releaseBackupFileManager(m), 0);
}

// A session in this process that dies after its calls (destroyed without a release,
// which leaves the journal as a kill does), with the catalogue and the journal's length
// after every call.
struct Recorded
{
    std::vector<std::vector<std::string>> after; // after[i]: after i calls
    std::vector<qint64> length;                  // journal bytes after i calls
    QByteArray bytes;                            // the whole journal
};

class TornJournal : public JournalBackup
{
protected:
    Recorded record(int calls)
    {
        writeJournalBackup(path());
        Session session(path(), 7);
        Recorded r;
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        r.after.push_back(snapshot(m));
        r.length.push_back(0);
        for (int i = 0; i < calls; ++i) {
            session.step(m);
            r.after.push_back(snapshot(m));
            r.length.push_back(writtenLength());
        }
        dies(m, path());
        r.bytes = readFile(QStringLiteral("id.xml.journal"));
        return r;
    }

    qint64 writtenLength() const
    {
        return backupfiles::scanJournal(readFile(QStringLiteral("id.xml.journal"))).trustedLength;
    }

    // The catalogue that a creation makes of these journal bytes beside the document.
    std::vector<std::string> recover(const QByteArray &bytes)
    {
        QFile::remove(journal());
        writeFile(QStringLiteral("id.xml.journal"), bytes);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        std::vector<std::string> result = snapshot(m);
        delete m;
        return result;
    }
};

// A journal cut anywhere in its last record gives the catalogue of the call before it.
TEST_F(TornJournal, IsReplayedUpToItsLastWholeRecord)
{
    const Recorded r = record(60);
    ASSERT_EQ(r.length.back(), r.bytes.size());
    // The last call that changed anything, and the one before it.
    int last = int(r.length.size()) - 1;
    while (r.length[last - 1] == r.length[last])
        --last;
    const qint64 start = r.length[last - 1], end = r.length[last];
    for (qint64 cut = start; cut <= end; ++cut) {
        SCOPED_TRACE(cut);
        ASSERT_EQ(recover(r.bytes.left(int(cut))), r.after[cut == end ? last : last - 1]);
    }
    // A journal cut short is cut back before the next session appends to it.
    recover(r.bytes.left(int(end - 3)));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, (root() + "/id/appended").c_str(), 77);
    const std::vector<std::string> withAppended = snapshot(m);
    dies(m, path());
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(snapshot(m), withAppended);
    delete m;
}

// A byte changed anywhere stops the replay at the record it hit, and the journal is kept
// aside.
TEST_F(TornJournal, ChangedBytesStopTheReplayAtTheRecordTheyHit)
{
    const Recorded r = record(40);
    const QByteArray document = readFile(QStringLiteral("id.xml"));
    const auto *length = reinterpret_cast<const uchar *>(r.bytes.constData() + 8);
    const qint64 headerEnd = 8 + 8 + (length[0] | length[1] << 8);
    std::mt19937 random(5);
    for (int trial = 0; trial < 300; ++trial) {
        const int at = trial < 8 ? trial : int(random() % r.bytes.size());
        SCOPED_TRACE(at);
        QByteArray bytes = r.bytes;
        bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
        // The calls whose records end before the changed byte.
        size_t whole = 0;
        while (whole + 1 < r.length.size() && r.length[whole + 1] <= at)
            ++whole;
        // Within the header nothing can be tied to the document: nothing is replayed.
        EXPECT_EQ(recover(bytes), r.after[at < headerEnd ? 0 : whole]);
        writeFile(QStringLiteral("id.xml"), document);
    }
    // A journal that is no journal at all is kept aside at the release, not deleted.
    QByteArray other = r.bytes;
    other[0] = 'X';
    recover(other);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(snapshot(m), r.after[0]);
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(QFile::exists(journal()));
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal.damaged")), other);
    // One damaged in its middle is kept aside whole, and the trusted records replayed.
    QByteArray middle = r.bytes;
    const int at = int(r.length[r.length.size() / 2]) + 6;
    middle[at] = char(middle[at] ^ 0x40);
    writeFile(QStringLiteral("id.xml"), document);
    recover(middle);
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    // Beside the one kept before, which is evidence too.
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal.damaged")), other);
    EXPECT_EQ(readFile(QStringLiteral("id.xml.journal.damaged-2")), middle);
}

// A length word changed so that it still checks, and claims more than the file holds,
// is damage, not a torn tail, when whole records follow where it points: a kill leaves
// nothing after a record cut short. The journal must be kept aside, as for damage
// anywhere else, rather than cut back with the later records lost unseen.
TEST_F(DamagedJournal, ADamagedLengthThatChecksKeepsTheJournalAside)
{
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    updateFile(dead, file("one").c_str(), 1);
    updateFile(dead, file("two").c_str(), 2);
    updateFile(dead, file("three").c_str(), 3);
    dies(dead, path());
    QByteArray bytes = readFile(QStringLiteral("id.xml.journal"));
    bytes.truncate(int(backupfiles::scanJournal(bytes).trustedLength));
    // The first change record follows the magic and the header; its length grows by
    // 64 KiB and its check byte is the one that length takes (found by the scanner).
    const int first = 8 + 4 + int(uchar(bytes[8])) + 4;
    bytes[first + 2] = char(bytes[first + 2] ^ 0x01);
    // Whichever check byte it takes, the one that checks included.
    for (int check = 0; check < 256; ++check) {
        bytes[first + 3] = char(check);
        ASSERT_EQ(backupfiles::scanJournal(bytes).state, backupfiles::JournalScan::DamagedTail)
            << check;
    }
    QFile::remove(journal());
    writeFile(QStringLiteral("id.xml.journal"), bytes);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_TRUE(exists(QStringLiteral("id.xml.journal.damaged")));
}

#if !defined(_WIN32)
// One flipped bit in a length field makes a whole record look torn: the records after
// it are then truncated away with no copy kept, where changed bytes elsewhere keep the
// journal aside as .journal.damaged.
TEST_F(DamagedJournal, ADamagedLengthFieldKeepsTheJournalAside)
{
    deadSession(
        [this](BackupFilesManager *m) {
            updateFile(m, at(QStringLiteral("id/ab/one")).c_str(), 1);
            updateFile(m, at(QStringLiteral("id/ab/two")).c_str(), 2);
            updateFile(m, at(QStringLiteral("id/ab/three")).c_str(), 3);
        },
        root());
    QByteArray bytes = readFile(QStringLiteral("id.xml.journal"));
    ASSERT_FALSE(bytes.isEmpty());
    // The first change record follows the magic and the header.
    const int header = 8 + 4 + int(uchar(bytes[8])) + 4;
    bytes[header + 2] = char(bytes[header + 2] ^ 0x01); // length grows by 64 KiB
    QFile::remove(journal());
    writeFile(QStringLiteral("id.xml.journal"), bytes);
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_TRUE(exists(QStringLiteral("id.xml.journal.damaged")));
}
#endif

// The journal a session of the library's version 1.1 left when it was killed (over the
// document below, after an updateDir, three updates, a removal and an update of a name
// beyond Latin-1), as that version wrote it: on ext4 with 1 MiB taken ahead as zeros,
// elsewhere without. Its header names another file now, so each change is made where the
// document still holds what the change found.
TEST_F(JournalReplay, AJournalOfTheLastVersionIsReplayed)
{
    const QByteArray records =
        QByteArray::fromHex("42464a524e4c00022d0000f9482800000000fe00000000000002a2a70000000000b800"
                            "000000000000077f3b6b000000"
                            "006f7dc43500000000659d9ec91e0000a543010100000000077f3b6b00000000000a00"
                            "0080496e666f2e706c69737457"
                            "ca3f793c0000304301010b000000077f3b6b0000000000280000806162303030303030"
                            "30303030303030303030303030"
                            "303030303030303030303030303030303030312a5c305f3c0000304301010c00000007"
                            "7f3b6b00000000002800008061"
                            "6230303030303030303030303030303030303030303030303030303030303030303030"
                            "30303032ac326d8d240000c343"
                            "010137000000077f3b6b00000000010500000001f1536500000000040000806b657074"
                            "a973976f480000fc4301030000"
                            "00000000000000000000010c000000077f3b6b00000000280000806162303030303030"
                            "30303030303030303030303030"
                            "30303030303030303030303030303030303032e091b69b200000684301010700000007"
                            "7f3b6b00000000000600000043"
                            "0061006600e90020000d548866882c");
    for (const bool spaceTakenAhead : {false, true}) {
        SCOPED_TRACE(spaceTakenAhead ? "with space taken ahead" : "plainly written");
        writeJournalBackup(path());
        writeFile(QStringLiteral("id.xml.journal"),
                  spaceTakenAhead ? records + QByteArray((1 << 20) - records.size(), '\0')
                                  : records);
        BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(fileSize(m, "ab00000000000000000000000000000000000001"), 11);
        EXPECT_FALSE(isDir(m, "ab00000000000000000000000000000000000002"));
        EXPECT_EQ(fileSize(m, "ab00000000000000000000000000000000000002"), 0);
        EXPECT_EQ(fileSize(m, "kept"), 55);
        EXPECT_EQ(fileSize(m, "Caf\xc3\xa9 \xe5\x90\x8d"), 7);
        EXPECT_EQ(countInDir(m, "/ab"), 1u);
        ASSERT_EQ(releaseBackupFileManager(m), 0);
        EXPECT_FALSE(exists(QStringLiteral("id.xml.journal")));
        EXPECT_FALSE(exists(QStringLiteral("id.xml.journal.damaged")));
    }
}

// A whole record with its checking sum may still be no call's: a name holding "/" is
// none that a call records.
TEST_F(JournalReplay, BringsInNoNameHoldingASlash)
{
    using backupfiles::ChangeOp;
    const backupfiles::EntryState absent;
    const backupfiles::Change change{
        {ChangeOp::File, 2, 1700000002, QStringLiteral("a/b"), absent},
        {ChangeOp::File, 3, 1700000002, QStringLiteral("kept"), absent}};
    writeFile(QStringLiteral("id.xml.journal"),
              backupfiles::journalMagic() + backupfiles::encodeHeader(fingerprintOf(path("id.xml")))
                  + backupfiles::encodeChange(change));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "a/b"), 0);
    EXPECT_EQ(fileSize(m, "b"), 0);
    EXPECT_EQ(fileSize(m, "kept"), 3);
    ASSERT_EQ(releaseBackupFileManager(m), 0);
}

// A dead session's copy left its temporary file: the replay removes that file and no other.
TEST_F(JournalReplay, RemovesOnlyTheDeadCopysTemporaryFile)
{
    makeDir(QStringLiteral("id/ab"));
    makeDir(QStringLiteral("elsewhere"));
    // A session that died inside a copy to "id/ab/target", writing its temporary file.
    const QString temporary = path(QStringLiteral("id/ab/target.saving-1x2y"));
    QByteArray bytes = backupfiles::journalMagic()
                       + backupfiles::encodeHeader(QByteArray("some document"))
                       + backupfiles::encodeCopy(temporary);
    writeFile(QStringLiteral("id.xml.journal"), bytes);
    writeFile(QStringLiteral("id/ab/target.saving-1x2y"), "half a copy");
    // The host's own files, one of them named like a temporary of the same target.
    writeFile(QStringLiteral("id/ab/target.saving-7"), "the host's");
    writeFile(QStringLiteral("id/ab/other.saving-1x2y"), "another file's");
    writeFile(QStringLiteral("id/ab/target.saving-"), "no number");
    writeFile(QStringLiteral("id/ab/target.saving-1x2y.keep"), "not a temporary");
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(entriesIn(QStringLiteral("id/ab")),
              (QStringList{QStringLiteral("other.saving-1x2y"), QStringLiteral("target.saving-"),
                           QStringLiteral("target.saving-1x2y.keep"),
                           QStringLiteral("target.saving-7")}));
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(QFile::exists(journal()));

    // A journal is not proof: a copy it names outside the backup folder is left alone.
    for (const QString &outside : {path(QStringLiteral("elsewhere/notes.saving-1")),
                                   path(QStringLiteral("other.xml.saving-2")),
                                   path(QStringLiteral("id/../elsewhere/notes.saving-1"))}) {
        SCOPED_TRACE(outside.toStdString());
        writeFile(QStringLiteral("elsewhere/notes.saving-1"), "kept");
        writeFile(QStringLiteral("other.xml.saving-2"), "kept");
        writeFile(QStringLiteral("id.xml.journal"),
                  backupfiles::journalMagic()
                      + backupfiles::encodeHeader(QByteArray("some document"))
                      + backupfiles::encodeCopy(outside));
        BackupFilesManager *again = creatBackupFileManager(root().c_str(), "id");
        EXPECT_TRUE(QFile::exists(path(QStringLiteral("elsewhere/notes.saving-1"))));
        EXPECT_TRUE(QFile::exists(path(QStringLiteral("other.xml.saving-2"))));
        ASSERT_EQ(releaseBackupFileManager(again), 0);
    }
}

// ---- A replay over a document that another writer changed ------------------------------

// A dead session's journal met over another document (here one rewritten by hand, as
// a rebuild does) is replayed name by name: where the document's version differs, it
// stands. A session that goes on from there and dies in turn keeps its own changes,
// also to a name that differed, at every later creation.
TEST_F(JournalReplay, ASessionRecoveredOverAnotherDocumentKeepsItsOwnChanges)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, at(QStringLiteral("id/ab/both")).c_str(), 5);
    updateFile(m, at(QStringLiteral("id/ab/dead")).c_str(), 6);
    dies(m, path());
    writeCatalogue(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>both</name>
   <len>9</len>
   <time>1700000005</time>
  </file>
 </dir>
</root>
)");
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "both"), 9);
    EXPECT_EQ(fileSize(m, "dead"), 6);
    updateFile(m, at(QStringLiteral("id/ab/both")).c_str(), 7);
    dies(m, path());
    for (int creation = 0; creation < 2; ++creation) {
        m = creatBackupFileManager(root().c_str(), "id");
        EXPECT_EQ(fileSize(m, "both"), 7) << creation;
        EXPECT_EQ(fileSize(m, "dead"), 6) << creation;
        if (creation == 0)
            delete m;
    }
    ASSERT_EQ(releaseBackupFileManager(m), 0);
    EXPECT_FALSE(QFile::exists(journal()));
}

// The document with "both" as a second writer left it, and another file of its own:
// each edit by hand leaves a document of another size, so that none is taken for
// another.
QByteArray documentWithBoth(const char *others)
{
    return QByteArray(R"(<!DOCTYPE files>
<root>
 <dir>
  <name>ab</name>
  <len>0</len>
  <time>1700000000</time>
  <file>
   <name>both</name>
   <len>9</len>
   <time>1700000005</time>
  </file>
)") + others
           + "</dir>\n</root>\n";
}

// A session recovered over another document (here "both" differed, so the document's
// version stood) goes on from that version: its own later change of "both" found the
// document's 9. When the document is edited again before the next creation, without
// touching "both", that change must still come back: the document still holds "both"
// as the change found it. The dead first session's difference must not count against
// the recovered session's own calls.
TEST_F(JournalReplay, ARecoveredSessionsOwnChangeSurvivesALaterOutsideEdit)
{
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    updateFile(m, file("both").c_str(), 5);
    dies(m, path());
    writeCatalogue(documentWithBoth(""));
    m = creatBackupFileManager(root().c_str(), "id");
    ASSERT_EQ(fileSize(m, "both"), 9);
    updateFile(m, file("both").c_str(), 7);
    dies(m, path());
    writeCatalogue(documentWithBoth(R"(  <file>
   <name>outside</name>
   <len>3</len>
   <time>1700000006</time>
  </file>
)"));
    m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "outside"), 3);
    EXPECT_EQ(fileSize(m, "both"), 7);
    delete m;
}

#if !defined(_WIN32)

// A journal this manager cannot open is left where it is, and its session writes a new
// document without it. A later creation that can open it must not replay those old
// changes over the newer document: a removal replayed after the file came back loses
// the file's entry while the file is on the disk.
TEST_F(JournalReplay, AJournalSkippedOnceIsNotReplayedOverANewerDocument)
{
    writeFile(QStringLiteral("id/ab/back"), "12345");
    deadSession(
        [this](BackupFilesManager *m) {
            updateFile(m, at(QStringLiteral("id/ab/back")).c_str(), 5);
            removeFile(m, at(QStringLiteral("id/ab/back")).c_str());
        },
        root());
    ASSERT_TRUE(QFile::exists(journal()));
    ASSERT_EQ(::chmod(journal().toUtf8().constData(), 0400), 0);
    // A session that cannot open the journal: the host writes the file again.
    EXPECT_EQ(unprivileged([this]() -> std::string {
                  writeFile(QStringLiteral("id/ab/back"), "12345");
                  BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                  updateFile(m, at(QStringLiteral("id/ab/back")).c_str(), 5);
                  return releaseBackupFileManager(m) == 0 ? "" : "release failed";
              }),
              "");
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "back"), 5);
    EXPECT_TRUE(exists(QStringLiteral("id/ab/back")));
    delete m;
}

// A recovering session that cannot keep a damaged journal aside (no room for the copy,
// while its smaller document still fits) writes a document that holds the dead
// session's calls and its own. The next creation must not make the dead session's
// calls again over that document: a file the recovering session removed would come
// back into the catalogue while it is gone from the disk.
TEST_F(JournalReplay, AJournalThatCouldNotBeKeptAsideIsNotReplayedAgain)
{
    writeFile(QStringLiteral("id/ab/gone"), "1234");
    BackupFilesManager *dead = creatBackupFileManager(root().c_str(), "id");
    updateFile(dead, file("gone").c_str(), 4);
    updateFile(dead, file("other").c_str(), 2);
    dies(dead, path());
    QByteArray bytes = readFile(QStringLiteral("id.xml.journal"));
    const qint64 whole = backupfiles::scanJournal(bytes).trustedLength;
    bytes[int(whole) - 6] = char(bytes[int(whole) - 6] ^ 0x20); // inside the last record
    ASSERT_EQ(backupfiles::scanJournal(bytes).state, backupfiles::JournalScan::DamagedTail);
    QFile::remove(journal());
    writeFile(QStringLiteral("id.xml.journal"), bytes);
    EXPECT_EQ(inChild([this]() -> std::string {
                  ::signal(SIGXFSZ, SIG_IGN);
                  struct rlimit limit;
                  ::getrlimit(RLIMIT_FSIZE, &limit);
                  limit.rlim_cur = 64 << 10; // the document fits, the journal's copy does not
                  ::setrlimit(RLIMIT_FSIZE, &limit);
                  BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                  if (fileSize(m, "gone") != 4)
                      return "the dead session's call is missing";
                  removeFile(m, file("gone").c_str());
                  return releaseBackupFileManager(m) == 0 ? "" : "release failed";
              }),
              "");
    ASSERT_FALSE(exists(QStringLiteral("id/ab/gone")));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "gone"), 0);
    delete m;
}

// A root folder the host may not write: no journal can be made, nothing crashes, and a
// dead session's journal there is still replayed and kept.
TEST_F(JournalReplay, AReadOnlyRootFolderKeepsTheDeadSessionsJournal)
{
    deadSession(
        [this](BackupFilesManager *m) {
            updateFile(m, at(QStringLiteral("id/ab/dead")).c_str(), 4);
        },
        root());
    QByteArray dead = readFile(QStringLiteral("id.xml.journal"));
    dead.truncate(int(backupfiles::scanJournal(dead).trustedLength));
    EXPECT_EQ(unprivileged([this]() -> std::string {
                  if (::chmod(path().toUtf8().constData(), 0555) != 0)
                      return "chmod";
                  BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
                  std::string failure;
                  if (fileSize(m, "dead") != 4)
                      failure += "not replayed; ";
                  updateFile(m, at(QStringLiteral("id/ab/more")).c_str(), 2);
                  if (releaseBackupFileManager(m) == 0)
                      failure += "release into a read-only folder succeeded; ";
                  ::chmod(path().toUtf8().constData(), 0755);
                  return failure;
              }),
              "");
    EXPECT_TRUE(readFile(QStringLiteral("id.xml.journal")).startsWith(dead));
    BackupFilesManager *m = creatBackupFileManager(root().c_str(), "id");
    EXPECT_EQ(fileSize(m, "dead"), 4);
    delete m;
}

#endif

} // namespace
